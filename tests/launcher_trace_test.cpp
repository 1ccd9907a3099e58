// The launcher's trace, in a build with the trace on.
#include <gtest/gtest.h>

#include "launcher.h"
#include "support/subprocess.h"

TEST(LauncherTrace, OneLinePerLaunchOnTheChildsStandardError) {
  TempDir dir;
  EXPECT_EQ(my_system("/bin/true", {"rm", "-f", "0123abcd"}, "", "", dir.file("err")), 0);
  EXPECT_EQ(read_file(dir.file("err")), "exec: /bin/true rm -f 0123abcd\n");

  // Nothing is quoted: an argument with spaces is written as it is.
  EXPECT_EQ(my_system("/bin/true", {"a b", ""}, "", "", dir.file("err")), 0);
  EXPECT_EQ(read_file(dir.file("err")), "exec: /bin/true a b \n");
}

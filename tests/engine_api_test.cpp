// The judge's start of a container through the engine's API: the client's run options as the
// API's create request, and when the API is used at all (only where the client would reach this
// machine's Docker through its socket).
#include "engine_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "container_client.h"

namespace {

TEST(CreateRequest, CarriesEveryRunOptionOfTheConfinement) {
  const std::vector<std::string> options =
      container_run_options({"--name", "docker-trelvik-4000", "--env", "TRELVIK_UID=4000"});
  const auto request = judge::create_request(options, "image:tag", {"sleep", "60"});
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->name, "docker-trelvik-4000");
  const nlohmann::json body = nlohmann::json::parse(request->body);
  EXPECT_EQ(body["Image"], "image:tag");
  EXPECT_EQ(body["Cmd"], (nlohmann::json{"sleep", "60"}));
  EXPECT_EQ(body["Env"], (nlohmann::json{"TRELVIK_UID=4000"}));
  EXPECT_EQ(body["Labels"], (nlohmann::json{{container_label, ""}}));
  EXPECT_EQ(body["NetworkDisabled"], true);
  const nlohmann::json& host = body["HostConfig"];
  EXPECT_EQ(host["AutoRemove"], true);
  EXPECT_EQ(host["NetworkMode"], "none");
  EXPECT_EQ(host["Memory"], 2048LL << 20);
  EXPECT_EQ(host["MemorySwap"], 2048LL << 20);
  EXPECT_EQ(host["PidsLimit"], 72);
  EXPECT_EQ(host["CapDrop"], (nlohmann::json{"ALL"}));
  EXPECT_EQ(host["CapAdd"], (nlohmann::json{"CHOWN", "DAC_OVERRIDE", "FOWNER", "KILL", "SETGID",
                                            "SETUID", "SETPCAP"}));
  EXPECT_EQ(host["SecurityOpt"], (nlohmann::json{"no-new-privileges"}));
  EXPECT_EQ(host["IpcMode"], "private");
  EXPECT_EQ(host["Sysctls"], (nlohmann::json{{"kernel.shm_rmid_forced", "1"}}));
  EXPECT_EQ(host["ShmSize"], 64LL << 20);
}

TEST(CreateRequest, LeavesAnOptionItDoesNotKnowToTheClient) {
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--privileged"},
                                             {"--network", "host"},
                                             {"--memory", "2x"},
                                             {"--volume", "/:/host"},
                                             {"--memory"}})
    EXPECT_FALSE(judge::create_request(options, "i", {"sleep"}).has_value()) << options[0];
}

TEST(LocalEngineSocket, OnlyWhereTheClientWouldReachThisMachinesDocker) {
  struct Case {
    const char* client;
    const char* host;     // DOCKER_HOST, or null
    const char* context;  // DOCKER_CONTEXT, or null
    std::string socket;
  };
  setenv("DOCKER_CONFIG", "/nonexistent", 1);
  for (const Case& c : std::vector<Case>{
           {"/usr/bin/docker", nullptr, nullptr, "/var/run/docker.sock"},
           {"/usr/bin/docker", "unix:///tmp/engine.sock", nullptr, "/tmp/engine.sock"},
           {"/usr/bin/docker", "ssh://judge@far", nullptr, ""},
           {"/usr/bin/docker", "tcp://10.0.0.1:2376", nullptr, ""},
           {"/usr/bin/docker", nullptr, "far", ""},
           {"/usr/bin/docker", nullptr, "default", "/var/run/docker.sock"},
           {"/usr/bin/podman", nullptr, nullptr, ""}}) {
    if (c.host != nullptr)
      setenv("DOCKER_HOST", c.host, 1);
    else
      unsetenv("DOCKER_HOST");
    if (c.context != nullptr)
      setenv("DOCKER_CONTEXT", c.context, 1);
    else
      unsetenv("DOCKER_CONTEXT");
    EXPECT_EQ(judge::local_engine_socket(c.client), c.socket)
        << c.client << " " << (c.host ? c.host : "-") << " " << (c.context ? c.context : "-");
  }
  unsetenv("DOCKER_HOST");
  unsetenv("DOCKER_CONTEXT");
  unsetenv("DOCKER_CONFIG");
}

}  // namespace

// The attached stream of an exec: frames of standard output and standard error, written each to
// its own descriptor in order; a frame cut by the read waits for the rest.
TEST(Demultiplex, WritesEachFrameToItsStreamAndKeepsAHalfFrame) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const auto frame = [](char stream, const std::string& text) {
    std::string head(8, '\0');
    head[0] = stream;
    head[6] = static_cast<char>((text.size() >> 8) & 0xff);
    head[7] = static_cast<char>(text.size() & 0xff);
    return head + text;
  };
  const std::string big(300, 'x');  // a size past one byte
  std::string pending = frame(1, "test 0 42\n") + frame(2, "a warning\n") + frame(1, big);
  const std::string last = frame(1, "end\n");
  pending += last.substr(0, 5);
  EXPECT_EQ(judge::demultiplex(pending, out[1], err[1]), 10u + 10u + 300u);
  EXPECT_EQ(pending, last.substr(0, 5));
  pending += last.substr(5);
  EXPECT_EQ(judge::demultiplex(pending, out[1], err[1]), 4u);
  EXPECT_TRUE(pending.empty());
  close(out[1]);
  close(err[1]);
  const auto drain = [](int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
  };
  EXPECT_EQ(drain(out[0]), "test 0 42\n" + big + "end\n");
  EXPECT_EQ(drain(err[0]), "a warning\n");
}

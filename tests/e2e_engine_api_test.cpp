// The judge's containers started through the engine's API against the real engine: confined as
// the client's run confines them, each in a network namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "build_figures.h"
#include "container_client.h"
#include "engine.h"
#include "engine_api.h"
#include "sandbox_container.h"
#include "settings.h"
#include "support/subprocess.h"

namespace {

const std::string image = build_figures::image;

nlohmann::json inspect(const std::string& id) {
  std::string text;
  std::FILE* out = popen((docker + " inspect " + id).c_str(), "r");
  if (out == nullptr) return nullptr;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
  pclose(out);
  const nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
  return all.is_array() && all.size() == 1 ? all[0] : nlohmann::json();
}

std::string net_namespace_of(const nlohmann::json& container) {
  char target[128] = {};
  const std::string link =
      "/proc/" + std::to_string(container["State"]["Pid"].get<long>()) + "/ns/net";
  return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// The member `key` of `object`, null where it has none.
nlohmann::json field(const nlohmann::json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : nlohmann::json();
}

TEST(EngineApi, StartsAContainerConfinedAsTheClientsRunDoes) {
  ASSERT_FALSE(judge::local_engine_socket(docker).empty()) << "no local engine for " << docker;
  // With the judge's own option, the program's workspace.
  const std::vector<std::string> workspace = {"--tmpfs", "/dev/w:size=8m,nr_inodes=64,mode=755"};
  const std::string through_api =
      judge::start_container(judge::build_engine(), image, "60", workspace);
  const std::string through_client = start_sandbox_container(
      image, "60", [&](std::vector<std::string> options, std::string* message) {
        options.insert(options.end(), workspace.begin(), workspace.end());
        options.insert(options.end(), {"--label", std::string(judge::creator_label) + "=" +
                                                      judge::creator_of_this_process()});
        return docker_run(image, "sleep", {"60"}, options, message);
      });
  ASSERT_FALSE(through_api.empty());
  ASSERT_FALSE(through_client.empty());
  const nlohmann::json api = inspect(through_api), client = inspect(through_client);
  const std::string api_net = api.is_object() ? net_namespace_of(api) : "";
  const std::string client_net = client.is_object() ? net_namespace_of(client) : "";
  docker_rm(through_api);
  docker_rm(through_client);
  ASSERT_TRUE(api.is_object() && client.is_object());
  // Every setting the same, but what each container has of its own (its host name, its sandbox
  // user's id) and what the API sets on purpose; an empty list and none are the same.
  const std::set<std::string> their_own = {"Hostname", "Env", "NetworkDisabled"};
  const auto same = [](const nlohmann::json& a, const nlohmann::json& b) {
    const auto empty = [](const nlohmann::json& j) {
      return j.is_null() || (j.is_array() && j.empty());
    };
    return a == b || (empty(a) && empty(b));
  };
  for (const char* section : {"HostConfig", "Config"}) {
    std::set<std::string> keys;
    for (const auto& item : api[section].items()) keys.insert(item.key());
    for (const auto& item : client[section].items()) keys.insert(item.key());
    for (const std::string& key : keys)
      if (their_own.count(key) == 0) {
        EXPECT_TRUE(same(field(api[section], key.c_str()), field(client[section], key.c_str())))
            << section << "." << key << ": " << field(api[section], key.c_str())
            << " through the API, " << field(client[section], key.c_str()) << " through the client";
      }
  }
  EXPECT_EQ(api["Config"]["NetworkDisabled"], true);
  EXPECT_EQ(api["HostConfig"]["Tmpfs"],
            (nlohmann::json{{"/dev/w", "size=8m,nr_inodes=64,mode=755"}}));
  // The same environment but for the sandbox user's id, which each picks anew.
  const auto without_uid = [](nlohmann::json env) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& entry : env)
      if (entry.get<std::string>().rfind("TRELVIK_UID=", 0) != 0) kept.push_back(entry);
    return kept;
  };
  EXPECT_EQ(without_uid(api["Config"]["Env"]), without_uid(client["Config"]["Env"]));
  EXPECT_NE(api["Config"]["Env"].dump().find("TRELVIK_UID="), std::string::npos);
  // Each its own network namespace, neither this machine's.
  char own[128] = {};
  ASSERT_GT(readlink("/proc/self/ns/net", own, sizeof own - 1), 0);
  EXPECT_FALSE(api_net.empty());
  EXPECT_NE(api_net, own);
  EXPECT_NE(api_net, client_net);
}

// Every request of a source's judging through the API as the client would make it: the copy
// (files arriving whole, in their directory), the exec (its standard output into the file, its
// exit status, its variables and standard input), the rename, the memory total (held as asked, a
// refusal with the engine's reason) and the removal; where the socket does not answer, the client
// does the same.
TEST(EngineApi, EveryRequestOfASourceGoesAsTheClientWould) {
  const judge::Engine api = judge::build_engine();
  ASSERT_FALSE(api.socket.empty()) << "no local engine for " << docker;
  const judge::Engine silent{api.client, "/nonexistent/docker.sock", false};
  for (const judge::Engine& engine : {api, silent}) {
    const std::string id = judge::start_container(engine, image, "60", {});
    ASSERT_FALSE(id.empty()) << engine.socket;
    char messages[] = "/tmp/trelvik-update-XXXXXX";
    const int fd = mkstemp(messages);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string file = std::string(messages) + ".source";
    {
      std::FILE* out = std::fopen(file.c_str(), "w");
      ASSERT_NE(out, nullptr);
      std::fputs("int main() {}\n", out);
      std::fclose(out);
    }
    EXPECT_EQ(judge::copy_in(engine, id, {{"a.cpp", file}, {"b.txt", file}}, "/sandbox", messages),
              "")
        << engine.socket;
    const std::string out = std::string(messages) + ".out";
    EXPECT_EQ(judge::exec_in(engine, id,
                             {"/bin/sh", "-c", "cat /sandbox/a.cpp /sandbox/b.txt; exit 7"}, out),
              7)
        << engine.socket;
    std::FILE* in = std::fopen(out.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char text[64] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, in);
    std::fclose(in);
    EXPECT_EQ(std::string(text, got), "int main() {}\nint main() {}\n") << engine.socket;
    // Variables of its own, and an input larger than a socket's buffers: it reads it whole, and
    // its end is the end of the command's standard input.
    const std::string input = random_bytes(3 << 20, 7);
    write_file(file, input);
    EXPECT_EQ(judge::exec_in(engine, id, {"/bin/sh", "-c", "printf '%s:' \"$WORD\"; cat; exit 3"},
                             out, {{"WORD=given"}, file}),
              3)
        << engine.socket;
    EXPECT_EQ(read_file(out), "given:" + input) << engine.socket;
    // A name of its own; one that another container holds is refused.
    const std::string name = "trelvik-rename-" + std::to_string(getpid());
    EXPECT_TRUE(judge::rename_container(engine, id, name)) << engine.socket;
    EXPECT_EQ(inspect(id)["Name"], "/" + name) << engine.socket;
    const std::string other = judge::start_container(engine, image, "60", {});
    ASSERT_FALSE(other.empty());
    EXPECT_FALSE(judge::rename_container(engine, other, name)) << engine.socket;
    judge::remove_container(engine, other);
    EXPECT_NE(judge::copy_in(engine, "no-such-container", {{"a.cpp", file}}, "/sandbox", messages),
              "");
    unlink(file.c_str());
    unlink(out.c_str());
    EXPECT_EQ(judge::set_memory_total(engine, id, 100, messages), "") << engine.socket;
    const nlohmann::json updated = inspect(id);
    EXPECT_EQ(updated["HostConfig"]["Memory"], 100LL << 20) << engine.socket;
    EXPECT_EQ(updated["HostConfig"]["MemorySwap"], 100LL << 20) << engine.socket;
    // Below what the engine allows: refused, with the engine's reason.
    EXPECT_NE(judge::set_memory_total(engine, id, 1, messages), "") << engine.socket;
    unlink(messages);
    judge::remove_container(engine, id);
    EXPECT_TRUE(inspect(id).is_null()) << engine.socket << ": " << id << " is still there";
    judge::remove_container(engine, id);  // gone already: nothing to do, nothing said
  }
}

// A judge killed between a container's creation and its start leaves it created, and nothing
// ends it: the next judge on this machine removes those whose creator is gone, and no other.
TEST(EngineApi, ContainersThatAKilledJudgeCreatedAreRemovedAndNoOthers) {
  const judge::Engine engine = judge::build_engine();
  ASSERT_FALSE(engine.socket.empty()) << "no local engine for " << docker;
  std::string boot;
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
  const std::string ours = judge::creator_of_this_process();
  const auto created = [&](const std::string& creator) {
    const judge::ApiAnswer answer =
        judge::api_request(engine.socket, "POST", "/containers/create",
                           nlohmann::json{{"Image", image},
                                          {"Cmd", {"sleep", "60"}},
                                          {"Labels", {{judge::creator_label, creator}}}}
                               .dump());
    const nlohmann::json made = nlohmann::json::parse(answer.body, nullptr, false);
    return made.is_object() && made.contains("Id") ? made["Id"].get<std::string>() : "";
  };
  // No process has an id past the kernel's largest; this process started at another time.
  const std::string gone = created(boot + "/999999999/1");
  const std::string restarted = created(ours.substr(0, ours.rfind('/')) + "/1");
  const std::string alive = created(ours);
  const std::string elsewhere = created("another-machine/999999999/1");
  // Started, its creator gone: the image's init ends it, nothing else.
  const std::string running = created(boot + "/999999999/1");
  ASSERT_EQ(
      judge::api_request(engine.socket, "POST", "/containers/" + running + "/start", "").status,
      204);
  for (const std::string& id : {gone, restarted, alive, elsewhere, running})
    ASSERT_FALSE(id.empty());
  judge::remove_abandoned_containers(engine);
  EXPECT_TRUE(inspect(gone).is_null());
  EXPECT_TRUE(inspect(restarted).is_null());
  EXPECT_FALSE(inspect(alive).is_null());
  EXPECT_FALSE(inspect(elsewhere).is_null());
  EXPECT_FALSE(inspect(running).is_null());
  for (const std::string& id : {gone, restarted, alive, elsewhere, running})
    judge::remove_container(engine, id);
}

}  // namespace

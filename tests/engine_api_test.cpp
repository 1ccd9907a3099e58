// The judge's start of a container through the engine's API: the client's run options as the
// API's create request, and when the API is used at all (only where the client would reach this
// machine's Docker through its socket).
#include "engine_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

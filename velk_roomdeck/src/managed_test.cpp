// What a managed start registers, byte for byte, and where it finds the programs.
#include "managed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "managed_requests.hpp"
#include "velk/json/record.hpp"
#include "velk/proc/client.hpp"

namespace velk::roomdeck {
namespace {
namespace fs = std::filesystem;

// Compares the encoded text of both actions and of the service, so a changed name, time or order
// of the actions in managed_definitions shows up here. The service's text has nothing to fill in,
// as its definition holds no path.
TEST(ManagedDefinitions, EncodeAsRegistered) {
  const std::string d = "/opt/tools";
  const std::string s = "/home/user/velk/var/sockets/velk_roomdeck/rpc.sock";
  const std::string u = "/home/user/velk/var/sockets/velk_roomdeck/ui.sock";
  auto defs = managed_definitions(d, s, u);
  // Asserted, as the indexing below would run past the end of a shorter vector.
  ASSERT_EQ(defs.actions.size(), 2u);
  EXPECT_EQ(json::to_string(proc::ActionSetParams{defs.actions[0], {}}),
            fill(kServerParams, d, s, u));
  EXPECT_EQ(json::to_string(proc::ActionSetParams{defs.actions[1], {}}), fill(kUiParams, d, s, u));
  EXPECT_EQ(json::to_string(proc::ServiceSetParams{defs.config}), kServiceParams);

  // With a socket directory, both programs are told where to listen.
  defs = managed_definitions(d, "/run/s/velk_roomdeck/rpc.sock", "/run/s/velk_roomdeck/ui.sock",
                             "/run/s");
  // Only the actions are compared again: managed_definitions hands the socket directory to them
  // and not to the service.
  EXPECT_EQ(json::to_string(proc::ActionSetParams{defs.actions[0], {}}),
            fill(kServerParams, d, "/run/s/velk_roomdeck/rpc.sock", "/run/s/velk_roomdeck/ui.sock",
                 "/run/s"));
  EXPECT_EQ(json::to_string(proc::ActionSetParams{defs.actions[1], {}}),
            fill(kUiParams, d, "/run/s/velk_roomdeck/rpc.sock", "/run/s/velk_roomdeck/ui.sock",
                 "/run/s"));
}

// The running executable is the test binary itself, so the expected directory is worked out from
// the same link by another route.
TEST(ManagedDefinitions, ProgramDirectoryIsThatOfTheRunningExecutable) {
  auto dir = program_directory();
  ASSERT_TRUE(dir.has_value()) << dir.error().text;
  EXPECT_EQ(*dir, fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace velk::roomdeck

#include "oslayer/service.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "oslayer/registry.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace service_test {

namespace svc = oslayer::service;
using namespace std::chrono_literals;

TEST(ServiceImagePath, SplitsOnBlanksWithQuotesGrouping) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {R"("C:\Program Files\Vesk\updater.exe" --service)", {R"(C:\Program Files\Vesk\updater.exe)", "--service"}},
      {R"(C:\Vesk\updater.exe)", {R"(C:\Vesk\updater.exe)"}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"(x"y z"w)", {"xy zw"}},
      {"", {}},
  };
  for (const auto& [text, argv] : cases) EXPECT_EQ(svc::split_image_path(text), argv) << text;
}

class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override { oslayer::registry::set_root(dir_.path()); }
  void TearDown() override {
    svc::set_denied_rights(0, 0);
    oslayer::registry::set_root(std::nullopt);
  }
  vesk_testing::TempDir dir_{"vesk-service"};
};

TEST_F(ServiceControl, StartRunsTheImageOnceAndReportsItRunning) {
  svc::Manager scm;
  ASSERT_EQ(svc::open_manager(svc::kScManagerConnect, scm), 0);
  svc::Service service;
  EXPECT_EQ(svc::open_service(scm, "Probe", svc::kServiceQueryStatus, service), svc::status::kServiceDoesNotExist);

  ASSERT_EQ(svc::install("Probe", "/bin/sleep 30", svc::kStartDemand), 0);
  ASSERT_EQ(svc::open_service(scm, "Probe", svc::kServiceStart | svc::kServiceQueryStatus, service), 0);
  svc::State state{};
  ASSERT_EQ(svc::query_status(service, state), 0);
  EXPECT_EQ(state, svc::State::Stopped);
  ASSERT_EQ(svc::start_service(service), 0);
  ASSERT_EQ(svc::query_status(service, state), 0);
  EXPECT_EQ(state, svc::State::Running);
  EXPECT_EQ(svc::start_service(service), svc::status::kServiceAlreadyRunning);

  std::ifstream in(svc::pid_file("Probe"));
  int pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 1000 && state == svc::State::Running; ++i) {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(svc::query_status(service, state), 0);
  }
  EXPECT_EQ(state, svc::State::Stopped);
}

TEST_F(ServiceControl, DisabledMissingProgramAndDeniedRights) {
  svc::Manager scm;
  ASSERT_EQ(svc::open_manager(svc::kScManagerConnect, scm), 0);
  ASSERT_EQ(svc::install("Off", "/bin/true", svc::kStartDisabled), 0);
  svc::Service off;
  ASSERT_EQ(svc::open_service(scm, "Off", svc::kServiceStart, off), 0);
  EXPECT_EQ(svc::start_service(off), svc::status::kServiceDisabled);

  ASSERT_EQ(svc::install("Gone", "/no/such/program", svc::kStartDemand), 0);
  svc::Service gone;
  ASSERT_EQ(svc::open_service(scm, "Gone", svc::kServiceStart, gone), 0);
  EXPECT_EQ(svc::start_service(gone), oslayer::registry::status::kFileNotFound);

  // A handle without the start right cannot start.
  svc::Service query_only;
  ASSERT_EQ(svc::open_service(scm, "Off", svc::kServiceQueryStatus, query_only), 0);
  EXPECT_EQ(svc::start_service(query_only), svc::status::kAccessDenied);

  svc::set_denied_rights(0, svc::kServiceQueryConfig);
  EXPECT_EQ(svc::open_service(scm, "Off", svc::kServiceQueryConfig | svc::kServiceQueryStatus, off),
            svc::status::kAccessDenied);
  EXPECT_EQ(svc::open_service(scm, "Off", svc::kServiceQueryStatus, off), 0);
  svc::set_denied_rights(svc::kScManagerConnect, 0);
  svc::Manager denied;
  EXPECT_EQ(svc::open_manager(svc::kScManagerConnect, denied), svc::status::kAccessDenied);
  EXPECT_FALSE(denied.is_open());
}

}  // namespace service_test

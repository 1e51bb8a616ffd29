// A server object over a temporary data folder, with the database pool closed after each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "service/config.h"
#include "app/server.h"
#include "support/temp_dir.h"
#include "support/recording_response.h"

namespace korvex::testing {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config cfg;
    cfg.DataDir = dir.path().string();
    configureServer(cfg);
    auto made = Server::NewServer(std::move(cfg));
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
  }
  void TearDown() override {
    if (s) s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }

  // Settings a fixture gives the server beyond its data folder (a password, say).
  virtual void configureServer(Config&) {}

  RecordingResponse serve(http::Request r) {
    RecordingResponse w;
    s->ServeHTTP(r, w);
    return w;
  }

  TempDir dir;
  std::unique_ptr<Server> s;
};

}  // namespace korvex::testing

// A host line that stands for any device, for tests of what is made and
// watched around the lines (both builds): its port is never opened, so as a
// COM line it is nothing at the other end.
#pragma once

#include <memory>
#include <string>

#include "platform/host/host_line.h"

namespace host_test {

class ClosedLine : public host::HostLine {
 public:
  ClosedLine() : host::HostLine(std::make_unique<ClosedPort>(), {}, {}, host::Opening::kWhenTurnedOn) {}

 private:
  class ClosedPort final : public host::Port {
   public:
    bool open(const pc::LineSettings&, std::string& error) override {
      error = "never opened";
      return false;
    }
    bool modem_lines() const override { return false; }
    host::Read read(std::uint8_t*, int) override { return {}; }
    host::Outcome write(std::uint8_t) override { return host::Outcome::kGone; }
    int watch(host::WaitSet&, bool, bool) override { return -1; }
    host::Outcome drive(host::Pin, bool) override { return host::Outcome::kGone; }
    host::Outcome modem_inputs(pc::ModemInputs&) override { return host::Outcome::kGone; }
    host::Outcome apply(const pc::LineSettings&) override { return host::Outcome::kGone; }
    void close() override {}
    void drop() override {}
  };
};

}  // namespace host_test

// A command line read the way every GNU program reads one (getopt_long):
// long options as "--name value" and "--name=value" alike, unambiguous
// abbreviations of them, "-h" and its kind, and "--" to end the options.
// leitmemf and ecfsim both read theirs through it.
#pragma once

#include <getopt.h>

#include <optional>
#include <string>
#include <vector>

namespace host {

class CommandLine {
 public:
  struct Option {
    const char* name;    // without the leading "--"
    bool takes_value;
    char short_name = 0;  // 0: none
  };
  static constexpr int kEnd = -1;
  static constexpr int kMistake = -2;

  // `value_name` is what a missing value is called in the message ("a
  // device", "a value").
  CommandLine(const std::vector<std::string>& args, std::vector<Option> options,
              std::string value_name);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The next option on the line: its index in the options given, kEnd once
  // all are read, or kMistake with error() saying what is wrong.
  int next();
  // The value of the option next() just gave.
  const std::string& value() const { return value_; }
  // The option next() just gave, as "--name".
  std::string name() const;
  // The argument after the last one read, as one more value of the option
  // just given, if it is no option itself: for options that take several.
  std::optional<std::string> further_value();
  const std::string& error() const { return error_; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  std::vector<Option> options_;
  std::vector<::option> long_options_;
  std::string short_options_;
  std::string value_name_;
  int current_ = kEnd;
  std::string value_;
  std::string error_;
};

// The version of the programs (leitmemf, ecfsim): the project's own.
std::string program_version();

}  // namespace host

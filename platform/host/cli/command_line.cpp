#include "platform/host/cli/command_line.h"

#include <cctype>
#include <cstring>

#ifndef LEITMEMF_VERSION
#error "LEITMEMF_VERSION comes from the project's version"
#endif

namespace host {

CommandLine::CommandLine(const std::vector<std::string>& args, std::vector<Option> options,
                         std::string value_name)
    : options_(std::move(options)), value_name_(std::move(value_name)) {
  storage_.reserve(args.size() + 1);
  storage_.emplace_back("program");
  storage_.insert(storage_.end(), args.begin(), args.end());
  // Pointers are taken once storage_ is complete, since growth could move the strings. getopt_long
  // wants the arguments behind a program name and before a closing null.
  for (std::string& arg : storage_) argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  // '+': the options end at the first argument that is none, which then is
  // a mistake (neither program takes any); ':': a missing value is told
  // apart from an unknown option.
  short_options_ = "+:";
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const Option& o = options_[i];
    // Values from 256 on cannot collide with a short option's character: the third option returns
    // 258, and next() subtracts 256 to get index 2.
    long_options_.push_back({o.name, o.takes_value ? required_argument : no_argument, nullptr,
                             static_cast<int>(256 + i)});
    if (o.short_name != 0) {
      short_options_ += o.short_name;
      if (o.takes_value) short_options_ += ':';
    }
  }
  long_options_.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;  // the messages are ours
  optind = 0;  // a fresh scan, whatever was read before
}

std::string CommandLine::name() const {
  if (current_ < 0) return {};
  return std::string("--") + options_[static_cast<std::size_t>(current_)].name;
}

int CommandLine::next() {
  const int argc = static_cast<int>(argv_.size()) - 1;
  // Taken before the call, because getopt moves optind past the argument that the message must
  // name; 0 stands for a fresh scan, which begins at argument 1.
  const int before = optind == 0 ? 1 : optind;
  const int got = ::getopt_long(argc, argv_.data(), short_options_.c_str(), long_options_.data(), nullptr);
  value_ = optarg != nullptr ? optarg : "";
  current_ = kEnd;
  if (got >= 256) {
    current_ = got - 256;
    return current_;
  }
  // The argument in which getopt stopped, for the message.
  const std::string arg = before < argc ? argv_[static_cast<std::size_t>(before)] : "";
  const std::string option = arg.substr(0, arg.find('='));
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (got == options_[i].short_name && got != 0) {
      current_ = static_cast<int>(i);
      return current_;
    }
  }
  if (got == -1) {
    if (optind < argc) {
      error_ = "unexpected argument " + std::string(argv_[static_cast<std::size_t>(optind)]);
      return kMistake;
    }
    return kEnd;
  }
  if (got == ':') {
    error_ = "option " + option + " needs " + value_name_;
  } else if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
    // "--help=yes": getopt says no more than '?'.
    error_ = "unknown option " + option;
    for (const Option& o : options_) {
      if (!o.takes_value && option == std::string("--") + o.name) error_ = "option " + option + " takes no value";
    }
  } else {
    error_ = "unknown option " + option;
  }
  return kMistake;
}

std::optional<std::string> CommandLine::further_value() {
  const int argc = static_cast<int>(argv_.size()) - 1;
  if (optind >= argc) return std::nullopt;
  const char* arg = argv_[static_cast<std::size_t>(optind)];
  // A negative number is a value, however wrong: no option starts with a digit.
  if (arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1])) == 0) return std::nullopt;
  ++optind;
  return std::string(arg);
}

std::string program_version() { return LEITMEMF_VERSION; }

}  // namespace host

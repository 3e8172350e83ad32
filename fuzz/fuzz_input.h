// What the fuzz targets share: a reader that turns the fuzzer's bytes into
// choices (running dry gives zeros, so every input means something), the
// one way a target reports a broken property, and a small binary record for
// what a run's child process hands back to the parent.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

  bool empty() const { return at_ >= data_.size(); }
  std::size_t left() const { return empty() ? 0 : data_.size() - at_; }

  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  // Up to `n` bytes, fewer when the input runs out.
  std::vector<std::uint8_t> bytes(std::size_t n) {
    n = n < left() ? n : left();
    std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }
  std::vector<std::uint8_t> rest() { return bytes(left()); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// A property does not hold: say which and how, then die so that the fuzzer
// keeps the input (and the replay fails).
[[noreturn]] inline void violated(const char* target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] inline void violated(const char* target, const char* format, ...) {
  std::fprintf(stderr, "\n%s: property violated: ", target);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

inline std::string hex(std::string_view bytes, std::size_t max = 64) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    s += b;
  }
  if (bytes.size() > max) s += "...";
  return s;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes, std::size_t max = 64) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), max);
}

// A flat record of numbers and texts, written in the run's child and read
// back in the parent.
class Record {
 public:
  Record() = default;
  explicit Record(std::string bytes) : bytes_(std::move(bytes)) {}

  void put(std::uint64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void put(std::string_view s) {
    put(static_cast<std::uint64_t>(s.size()));
    bytes_.append(s);
  }
  // False when the record is shorter than what is asked for.
  bool get(std::uint64_t& v) {
    if (bytes_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool get(std::string& s) {
    std::uint64_t n = 0;
    if (!get(n) || bytes_.size() - at_ < n) return false;
    s = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace fuzz

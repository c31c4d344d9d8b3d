// The error value every operation returns beside its result.
//
// An Error carries the text callers print (it already names the failed operation and
// wraps its cause), an optional identity for fixed errors that callers compare by
// identity (see Identity), and an optional payload for errors that carry a record.
#pragma once

#include <fmt/format.h>

#include <any>
#include <expected>
#include <string>
#include <utility>

namespace common {

class Error {
 public:
  // A fixed error's identity: one static object per fixed error, compared by address.
  struct Identity {
    const char* name;
  };

  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A plain error with a formatted message.
  template <class... Args>
  static Error make(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
  }
  // A fixed error: every copy keeps the identity, so `is` recognises it.
  static Error fixed(const Identity& identity, std::string message) {
    Error e(std::move(message));
    e.identity_ = &identity;
    return e;
  }
  // An error that carries a record (for example a decoded service error).
  static Error withPayload(std::string message, std::any payload) {
    Error e(std::move(message));
    e.payload_ = std::move(payload);
    return e;
  }

  // The same error, its identity and payload kept, with another text: its cause wrapped.
  Error rewrapped(std::string message) const {
    Error e = *this;
    e.message_ = std::move(message);
    return e;
  }

  const std::string& message() const { return message_; }
  bool is(const Identity& identity) const { return identity_ == &identity; }
  bool is(const Error& fixedError) const {
    return fixedError.identity_ != nullptr && identity_ == fixedError.identity_;
  }
  // The payload of type T, or nullptr when the error carries none of that type.
  template <class T>
  const T* payload() const {
    return std::any_cast<T>(&payload_);
  }

 private:
  std::string message_;
  const Identity* identity_ = nullptr;
  std::any payload_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error::make(format, std::forward<Args>(args)...));
}

}  // namespace common

// Errors print as their message, so "{}" in a format is the Go-style "%v" of an error.
template <>
struct fmt::formatter<common::Error> : fmt::formatter<std::string_view> {
  auto format(const common::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

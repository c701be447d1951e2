#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace platform {

// An error value: a text plus an optional cause. An empty value means success.
// Copies share one immutable node, so identity survives copying: sentinels are
// single values compared with Is(), never by their text.
class Error {
 public:
  Error() = default;

  // A new error with the given text and no cause.
  explicit Error(std::string text) : Error(std::move(text), Error()) {}
  // A new error with the given text that keeps `cause` for Is().
  Error(std::string text, Error cause);

  // True when this value holds an error.
  explicit operator bool() const noexcept { return node_ != nullptr; }

  // The full text ("" for success).
  const std::string& Text() const noexcept;
  // The wrapped cause (empty when there is none).
  Error Cause() const;

  // Identity: the same error value (or both empty).
  bool SameAs(const Error& other) const noexcept { return node_ == other.node_; }

 private:
  struct Node;

  std::shared_ptr<const Node> node_;
};

struct Error::Node {
  std::string text;
  Error cause;
};

inline Error::Error(std::string text, Error cause)
    : node_(std::make_shared<const Node>(Node{std::move(text), std::move(cause)})) {}

inline Error Error::Cause() const {
  return node_ ? node_->cause : Error();
}

// True when `target` is `err` or anywhere in its cause chain (by identity).
// Is(x, Error()) is true only for an empty x.
bool Is(const Error& err, const Error& target) noexcept;

namespace detail {
template <class T>
inline constexpr bool kIsError = std::is_same_v<std::remove_cvref_t<T>, Error>;

template <class... Args>
Error FirstError(const Args&... args) {
  Error found;
  bool done = false;
  (
      [&](const auto& a) {
        if constexpr (kIsError<decltype(a)>) {
          if (!done) {
            found = a;
            done = true;
          }
        }
      }(args),
      ...);
  return found;
}
}  // namespace detail

// Formats a new error in the manner of a printf "%w": an Error argument prints
// as its text and the first Error argument becomes the cause.
//   FormatError("cannot read MIDI file {}: {}", Quote(path), err)
template <class... Args>
[[nodiscard]] Error FormatError(fmt::format_string<Args...> format, Args&&... args) {
  Error cause = detail::FirstError(args...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  if (cause) return Error(std::move(text), std::move(cause));
  return Error(std::move(text));
}

// A value or an error, shaped like std::expected.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // An error result; `err` must hold an error.
  Result(Error err) : err_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_.value()); }
  const Error& error() const noexcept { return err_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace platform

template <>
struct fmt::formatter<platform::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const platform::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.Text()) : "no error",
                                                    ctx);
  }
};

// One error type for the whole system: a user-facing message and the chain of
// causes under it, shown joined by ": ".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace core {

class Error {
public:
    Error() = default;
    explicit Error(std::string message, std::string kind = {})
        : message_(std::move(message)), kind_(std::move(kind)) {}

    // The outermost message (what the user reads first).
    const std::string& message() const { return message_; }
    // Causes, outermost first.
    const std::vector<std::string>& causes() const { return causes_; }
    // A machine-readable tag for callers that branch on the failure
    // ("proto.unexpected_end", "stream.ended"); empty when nobody needs one.
    // Context added on top keeps the tag of the root failure.
    const std::string& kind() const { return kind_; }

    // Wraps this error under a new outer message.
    Error context(std::string outer) const& {
        Error e = *this;
        return std::move(e).context(std::move(outer));
    }
    Error context(std::string outer) && {
        causes_.insert(causes_.begin(), std::move(message_));
        message_ = std::move(outer);
        return std::move(*this);
    }

    // Adds a cause under this message.
    Error caused_by(std::string cause) && {
        causes_.push_back(std::move(cause));
        return std::move(*this);
    }
    Error caused_by(const Error& cause) && {
        causes_.push_back(cause.message_);
        causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
        if (kind_.empty()) kind_ = cause.kind_;
        return std::move(*this);
    }

    // The message followed by every cause, each after ": ".
    std::string to_string() const {
        std::string out = message_;
        for (const auto& c : causes_) {
            out += ": ";
            out += c;
        }
        return out;
    }

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
    std::string kind_;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message, std::string kind = {}) {
    return tl::unexpected<Error>(Error(std::move(message), std::move(kind)));
}
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

}  // namespace core

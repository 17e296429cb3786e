// Blocking HTTPS requests for the background jobs (update check, update
// download, announcements): libcurl with https alone allowed for the request
// and every redirect, an overall time limit, the program's user agent, error
// statuses counted as failures, and a body handed over chunk by chunk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/base_error/error.hpp"

namespace web {

inline constexpr std::string_view kUserAgent = "Zeltrix/0.3.1";

// Error kinds.
inline constexpr std::string_view kRequest = "web.request";  // connection, TLS, time limit, scheme
inline constexpr std::string_view kStatus = "web.status";    // an error status from the server

struct Options {
    // For the whole request, from connecting to the end of the body.
    std::chrono::milliseconds timeout{15000};
    std::string user_agent{kUserAgent};
    // Ends the transfer early (a failure) once requested.
    std::stop_token stop;
};

// Run once at start, before any thread makes a request.
void global_init();

// The file of trusted certificates every request uses; empty: the system's.
// Tests point it at their own throwaway authority.
void set_ca_file(std::string path);

// Tests only: each libcurl option (its CURLoption number) for which this
// returns true counts as refused by libcurl; empty: none.
void refuse_options_for_tests(std::function<bool(int option)> refuse);

// GETs `url`, handing the body to `sink` chunk by chunk; a sink returning
// false ends the transfer quietly (a success). Fails for any scheme but
// https, here or in a redirect, and without a request when libcurl refuses
// any of the options that make it so.
core::Result<void> get(std::string_view url, const Options& options,
                       const std::function<bool(std::span<const std::uint8_t>)>& sink);

// The body, at most `cap` bytes of it; reading stops silently there.
core::Result<std::string> get_capped(std::string_view url, const Options& options, std::size_t cap);

}  // namespace web

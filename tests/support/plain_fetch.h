#pragma once
// A plain synchronous fetch into a file under the launcher's HTTP policy
// (mods/http_policy.h): no resumption, no validators. No launcher code
// fetches this way; the tests use it to see the policy's rules (schemes,
// redirects, stall limit, the success rule) without the resumable
// download's bookkeeping.
#include "mods/http_policy.h"
#include "mods/transfer.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <string>

// Outcome of one request: the libcurl code and the last response code.
struct TransferResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool Ok() const { return code == CURLE_OK && status == 200; }
};

// Performs the request under the policy into the open file, closes the file
// and reads the response code. The counters are reset to 0 first. A body
// shorter than its announced length, or a file that cannot be written or
// flushed completely, is a failure.
TransferResult TransferToFile(CURL* curl, const std::string& link, std::FILE* file, const TransferCounters& counters = {},
                              const HttpLimits& limits = {});

// curl_easy_strerror of the code, or "HTTP " and the status when the transfer
// itself went through.
std::string DescribeFailure(const TransferResult& result);

// Opens the destination for binary writing (created or truncated).
std::FILE* OpenForWriting(const std::string& path);

// Fetches `link` into `destination` on the caller's thread; true for a final
// 200 with its whole body. One diagnostic line on standard error otherwise.
bool FetchFile(const std::string& link, const std::string& destination, const HttpLimits& limits = {});

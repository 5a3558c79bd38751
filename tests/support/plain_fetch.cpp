/*
 * Synchronous fetch helpers on libcurl. TransferToFile applies the HTTP policy to the caller's
 * handle, streams the body into an open file through WriteBlock, publishes progress to optional
 * atomic counters and then closes the file. FetchFile wraps it with handle creation, file opening,
 * cleanup and one diagnostic line per failure. From the call on, the file belongs to
 * TransferToFile, whether or not the request runs.
 */
#include "platform/paths.h"
#include "support/plain_fetch.h"

namespace {

size_t WriteBlock(char* data, size_t size, size_t count, void* user) {
    // A short write makes libcurl abort with CURLE_WRITE_ERROR, so a full disk
    // never passes for a finished fetch.
    return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

}  // namespace

TransferResult TransferToFile(CURL* curl, const std::string& link, std::FILE* file, const TransferCounters& counters,
                              const HttpLimits& limits) {
    if (counters.received) counters.received->store(0);
    if (counters.announced) counters.announced->store(0);
    HttpRequest http;
    http.link = link;
    http.limits = limits;
    // Each progress report overwrites both counters; a null pointer in the counters skips that
    // one.
    http.on_progress = [&counters](curl_off_t announced, curl_off_t received) {
        if (counters.received) counters.received->store(received);
        if (counters.announced) counters.announced->store(announced);
        return 0;
    };
    TransferResult result;
    // When the policy is refused, nothing is performed, the status stays 0 and the code is
    // CURLE_UNSUPPORTED_PROTOCOL, but the file is still closed below.
    if (!ApplyHttpPolicy(curl, http)) {
        result.code = CURLE_UNSUPPORTED_PROTOCOL;
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBlock);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        result.code = WholeBody(curl, curl_easy_perform(curl));
        result.status = ResponseCode(curl);
        ReleaseHttpPolicy(curl);
        if (counters.received) {
            curl_off_t received = 0;
            // The final byte count replaces whatever the last progress report left.
            curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
            counters.received->store(received);
        }
    }
    const bool flushed = std::fclose(file) == 0;
    // A failed close becomes CURLE_WRITE_ERROR only when nothing failed before it, so the first
    // error is the one reported.
    if (!flushed && result.code == CURLE_OK) result.code = CURLE_WRITE_ERROR;
    return result;
}

std::string DescribeFailure(const TransferResult& result) {
    if (result.code != CURLE_OK) return curl_easy_strerror(result.code);
    return "HTTP " + std::to_string(result.status);
}

std::FILE* OpenForWriting(const std::string& path) { return std::fopen(ToFsPath(path).c_str(), "wb"); }

bool FetchFile(const std::string& link, const std::string& destination, const HttpLimits& limits) {
    CURL* curl = NewTransfer();
    if (!curl) {
        DiagnosticLine(stderr, "Ошибка инициализации CURL");
        return false;
    }
    std::FILE* file = OpenForWriting(destination);
    if (!file) {
        DiagnosticLine(stderr, "Ошибка открытия файла для записи");
        curl_easy_cleanup(curl);
        return false;
    }
    const TransferResult result = TransferToFile(curl, link, file, {}, limits);
    // The handle is freed before the checks, so every return below has already released it.
    curl_easy_cleanup(curl);
    // The status is tested first, so a request that got no answer says "0".
    if (result.status != 200) {
        DiagnosticLine(stderr, "Ошибка HTTP: " + std::to_string(result.status));
        return false;
    }
    if (result.code != CURLE_OK) {
        DiagnosticLine(stderr, "Ошибка CURL: " + std::string(curl_easy_strerror(result.code)));
        return false;
    }
    return true;
}

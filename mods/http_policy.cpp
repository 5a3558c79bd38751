#include "mods/http_policy.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int OnPolicyProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    const auto& request = *static_cast<const HttpRequest*>(user);
    // libcurl calls this at least once a second, also while a server stalls.
    if (request.cancel && request.cancel->load(std::memory_order_relaxed)) return 1;
    return request.on_progress ? request.on_progress(dltotal, dlnow) : 0;
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    const auto& request = *static_cast<const HttpRequest*>(user);
    const size_t n = size * count;
    const long long max = request.limits.max_body_bytes;
    // Returning short fails the request (CURLE_WRITE_ERROR): a host that
    // sends without end cannot fill the launcher's memory.
    if (max > 0 && static_cast<long long>(n) > max - static_cast<long long>(request.body->size())) return 0;
    request.body->append(data, n);
    return n;
}

// The certificate authorities TLS peers are verified against, chosen again
// for every request (a CA bundle installed while the launcher runs counts at
// the next one). Only here, so every request trusts the same authorities.
void SetTrustedAuthorities(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const TrustedAuthorities trusted = ChooseTrustedAuthorities(AuthoritySourcesOfThisProcess());
    // libcurl copies both strings.
    curl_easy_setopt(curl, CURLOPT_CAINFO, trusted.file.empty() ? nullptr : trusted.file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, trusted.dir.empty() ? nullptr : trusted.dir.c_str());
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// libcurl's built-in CA places, read once from a handle of its own.
struct BuiltInAuthorities {
    std::string file, dir;
};

BuiltInAuthorities ReadBuiltInAuthorities() {
    BuiltInAuthorities built_in;
    CURL* curl = NewTransfer();
    if (!curl) return built_in;
    char* path = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &path) == CURLE_OK && path) built_in.file = path;
    path = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &path) == CURLE_OK && path) built_in.dir = path;
    curl_easy_cleanup(curl);
    return built_in;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

CURL* NewTransfer() {
    // curl_global_init is not safe to race with other threads; do it once.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return nullptr;
    return curl_easy_init();
}

TrustedAuthorities ChooseTrustedAuthorities(const AuthoritySources& sources) {
    TrustedAuthorities trusted;
    if (!sources.cert_file_env.empty() || !sources.cert_dir_env.empty()) {
        // The player's (or the system's) own choice, taken as it is: a
        // bundle named there that is missing fails, it is never skipped.
        trusted.file = sources.cert_file_env;
        trusted.dir = sources.cert_dir_env;
        trusted.found = true;
        return trusted;
    }
    auto existing = [&](const std::string& path) { return !path.empty() && sources.exists(path) ? path : ""; };
    // The built-in bundle decides: its folder alone may exist on another
    // distribution (Fedora links /etc/ssl/certs to a folder that holds a
    // bundle, but no certificates by hash), and would then trust nothing.
    if (!existing(sources.built_in_file).empty()) {
        trusted.file = sources.built_in_file;
        trusted.dir = existing(sources.built_in_dir);
        trusted.found = true;
        return trusted;
    }
    for (const char* bundle : kKnownCaBundles) {
        if (sources.exists(bundle)) {
            trusted.file = bundle;
            trusted.found = true;
            return trusted;
        }
    }
    for (const std::string& folder : {sources.built_in_dir, std::string(kKnownCaFolder)}) {
        if (!existing(folder).empty()) {
            trusted.dir = folder;
            trusted.found = true;
            return trusted;
        }
    }
    // Nothing to trust: name a bundle that is not there, so libcurl refuses
    // the secure request instead of falling back to anything.
    trusted.file = sources.built_in_file.empty() ? kKnownCaBundles[0] : sources.built_in_file;
    return trusted;
}

AuthoritySources AuthoritySourcesOfThisProcess() {
    static const BuiltInAuthorities built_in = ReadBuiltInAuthorities();
    AuthoritySources sources;
    sources.cert_file_env = EnvironmentValue("SSL_CERT_FILE");
    sources.cert_dir_env = EnvironmentValue("SSL_CERT_DIR");
    sources.built_in_file = built_in.file;
    sources.built_in_dir = built_in.dir;
    sources.exists = &PathExists;
    return sources;
}

bool IsWebLink(const std::string& link) {
    auto starts = [&](const char* scheme) {
        const size_t n = std::strlen(scheme);
        return link.size() > n && strncasecmp(link.c_str(), scheme, n) == 0;
    };
    return starts("http://") || starts("https://");
}

bool ApplyHttpPolicy(CURL* curl, const HttpRequest& request) {
    if (!IsWebLink(request.link)) return false;
    curl_easy_setopt(curl, CURLOPT_URL, request.link.c_str());
    // Neither the address nor a redirect may read local files or speak any
    // of the other protocols libcurl knows.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    const HttpLimits& limits = request.limits;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_limit);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
    // Requests run on worker threads; timeouts must not use signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An announced length past the bound fails before any byte is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits.max_body_bytes > 0 ? limits.max_body_bytes : 0));
    SetTrustedAuthorities(curl);
    const bool watched = request.cancel || request.on_progress;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watched ? &OnPolicyProgress : nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, watched ? const_cast<HttpRequest*>(&request) : nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, watched ? 0L : 1L);
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, const_cast<HttpRequest*>(&request));
    }
    return true;
}

void ReleaseHttpPolicy(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
}

long ResponseCode(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

CURLcode WholeBody(CURL* curl, CURLcode code, long long received) {
    if (code != CURLE_OK) return code;
    // libcurl reports a connection closed early as CURLE_PARTIAL_FILE; this
    // catches a server that ends the body early without closing.
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (received < 0) {
        curl_off_t counted = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &counted);
        received = counted;
    }
    return announced >= 0 && received < announced ? CURLE_PARTIAL_FILE : code;
}

bool IsStatusLine(const std::string& line) { return line.rfind("HTTP/", 0) == 0; }

bool HeaderIs(const std::string& line, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0 || line[n] != ':') return false;
    const size_t b = line.find_first_not_of(" \t\r\n", n + 1);
    const size_t e = line.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    return true;
}

ContentRange ParseContentRange(const std::string& value) {
    ContentRange range;
    if (value.rfind("bytes ", 0) != 0) return range;
    const char* p = value.c_str() + 6;
    char* end = nullptr;
    errno = 0;
    const long long start = std::strtoll(p, &end, 10);
    if (end == p || *end != '-' || errno) return range;
    p = end + 1;
    const long long last = std::strtoll(p, &end, 10);
    if (end == p || *end != '/' || errno || start < 0 || last < start) return range;
    p = end + 1;
    long long total = -1;
    if (std::strcmp(p, "*") != 0) {
        total = std::strtoll(p, &end, 10);
        if (end == p || *end != '\0' || errno || total <= last) return range;
    }
    range.start = start;
    range.end = last;
    range.total = total;
    return range;
}

void DiagnosticLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

#pragma once
// Large files over several connections. Hosts of mod archives often cap
// each connection; when the first answer shows a file of at least
// kSegmentedMinBytes that the host serves in ranges (Accept-Ranges: bytes)
// under a strong ETag, the file is fetched in up to `connections` ranges at
// once into one file (positioned writes), each range continued where it
// stopped after a failure or a kill. Anything else (a small file, no ranges,
// a weak or missing validator, one connection asked for) is the single
// resumable transfer of mods/transfer.h, unchanged.
//
// A segmented download keeps its record beside the file
// (SegmentsRecordPath: "<name>.segments"), replaced as the ranges advance:
//
//     validator "the-etag"
//     total 536870912
//     range 0 134217727 1048576
//     range 134217728 268435455 0
//     ...
//
// one "range <first byte> <last byte> <bytes done>" line per range, in file
// order, covering the file. Once every range is whole the file is hashed in
// one pass in order (when the catalogue names a hash), the record goes and the
// file is kept as complete under its validator, as a single transfer leaves
// it (so a later run asks for it again with If-None-Match).
#include "mods/transfer.h"

#include <optional>
#include <string>
#include <vector>


struct SegmentRange {
    long long first = 0;  // first byte
    long long last = 0;   // last byte (inclusive)
    long long done = 0;   // bytes of it on disk, from `first`
    long long Length() const { return last - first + 1; }
    bool Whole() const { return done >= Length(); }
    bool operator==(const SegmentRange&) const = default;
};

struct SegmentsRecord {
    std::string validator;  // the strong ETag every range must carry
    long long total = 0;
    std::vector<SegmentRange> ranges;
    bool operator==(const SegmentsRecord&) const = default;
};

// `total` bytes in at most `connections` ranges of at least `smallest` bytes
// (the last one takes the rest), in file order.
std::vector<SegmentRange> SplitIntoRanges(long long total, int connections, long long smallest = kSmallestRange);

std::string SegmentsRecordText(const SegmentsRecord& record);
// Refuses (nullopt) a record whose ranges do not cover 0..total-1 in order,
// with a done count outside its range, or without a strong validator.
std::optional<SegmentsRecord> ParseSegmentsRecord(const std::string& text);
std::optional<SegmentsRecord> ReadSegmentsRecord(const std::string& path);

// One file from one address: continues a segmented download whose record is
// kept beside `request.path`, else runs the single transfer, which offers
// segments for a large file (options.connections > 1) that are then fetched
// here. Thread-safe; `curl` belongs to the caller (used for the single
// transfer; the ranges have handles of their own).
DownloadResult DownloadFileFrom(CURL* curl, const DownloadRequest& request, const TransferOptions& options);

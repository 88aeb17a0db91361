// The one table that says what a failed request means: another try at the same address, the next
// source, or nothing; and whether it was a time-out or no server answering. Each kind and code
// pinned to its class.
#include "net/failure_class.h"
#include "net/transfer_failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace zandrel::net {
namespace {

// Every row goes through classify and must come out with exactly its recovery and both flags, so a
// code that changes class fails under that row's name.
TEST(FailureClass, EachKindAndCodeHasItsClass) {
    // Short names for the three recoveries keep each row on one line: kRetry asks the same address
    // again, kNext moves on to the next source, and kStop ends the attempt.
    constexpr Recovery kRetry = Recovery::RetrySame;
    constexpr Recovery kNext = Recovery::NextSource;
    constexpr Recovery kStop = Recovery::GiveUp;
    using F = TransferFailure;
    struct Case {
        const char* name;
        Error error;
        Recovery recovery;
        // The two flags are independent of each other and of the recovery.
        // CURLE_OPERATION_TIMEDOUT sets both, a trickle (TooSlow) sets only timeOut, and an
        // unresolved name sets only unreachable. A refused connection is unreachable yet is still
        // retried.
        bool timeOut;
        bool unreachable;
    };
    // Each helper fills in everything except the kind and its detail, so rows differ only in what
    // is being classified. transport passes a libcurl code as the detail, and status passes an
    // HTTP status.
    const auto transport = [](CURLcode code) {
        return Error(F::Transport, QStringLiteral("library"), QStringLiteral("test"), code);
    };
    const auto status = [](std::int32_t code) {
        return Error(F::RefusedStatus, QStringLiteral("status"), QStringLiteral("test"), code);
    };
    // For kinds that are classified without any detail number.
    const auto kind = [](F k) { return Error(k, QStringLiteral("kind"), QStringLiteral("test")); };
    // Rows are grouped by recovery: retries, then the next source, then giving up. Among statuses,
    // only 206 retries, while 404, 503 and an unasked 304 move on.
    const Case cases[] = {
        {"cut short", transport(CURLE_PARTIAL_FILE), kRetry, false, false},
        {"reset while receiving", transport(CURLE_RECV_ERROR), kRetry, false, false},
        {"reset while sending", transport(CURLE_SEND_ERROR), kRetry, false, false},
        {"closed without an answer", transport(CURLE_GOT_NOTHING), kRetry, false, false},
        {"an HTTP/2 framing failure", transport(CURLE_HTTP2), kRetry, false, false},
        {"an HTTP/2 stream failure", transport(CURLE_HTTP2_STREAM), kRetry, false, false},
        {"silence or no connection in time", transport(CURLE_OPERATION_TIMEDOUT), kRetry, true,
         true},
        {"connection refused", transport(CURLE_COULDNT_CONNECT), kRetry, false, true},
        {"headers cut short", kind(F::IncompleteReply), kRetry, false, false},
        {"a part other than asked", status(206), kRetry, false, false},
        {"a name not found", transport(CURLE_COULDNT_RESOLVE_HOST), kNext, false, true},
        {"a proxy's name not found", transport(CURLE_COULDNT_RESOLVE_PROXY), kNext, false, true},
        {"no secure connection", transport(CURLE_SSL_CONNECT_ERROR), kNext, false, false},
        {"too many redirects", transport(CURLE_TOO_MANY_REDIRECTS), kNext, false, false},
        {"not HTTP", transport(CURLE_WEIRD_SERVER_REPLY), kNext, false, false},
        {"another scheme", transport(CURLE_UNSUPPORTED_PROTOCOL), kNext, false, false},
        {"404", status(404), kNext, false, false},
        {"503", status(503), kNext, false, false},
        {"304 unasked", status(304), kNext, false, false},
        {"a trickle", kind(F::TooSlow), kNext, true, false},
        {"a certificate", kind(F::Certificate), kNext, false, false},
        {"down to http", kind(F::Downgrade), kNext, false, false},
        {"an impossible length", kind(F::ImpossibleLength), kNext, false, false},
        {"an unasked coding", kind(F::UnaskedEncoding), kNext, false, false},
        {"a web page", kind(F::WebPage), kNext, false, false},
        {"cancelled", kind(F::Cancelled), kStop, false, false},
        {"busy", kind(F::Busy), kStop, false, false},
        {"the library out of memory", transport(CURLE_OUT_OF_MEMORY), kStop, false, false},
        {"the library failed to start", transport(CURLE_FAILED_INIT), kStop, false, false},
        {"the sink could not write", transport(CURLE_WRITE_ERROR), kStop, false, false},
        {"a full disk", Error::fromErrnoDescribed(ENOSPC, "full", "test"), kStop, false, false},
        {"an error of the program's own", Error(ErrorNumber::Internal, "x"), kStop, false, false},
    };
    // The loop keeps going past a failed EXPECT, so SCOPED_TRACE is what ties each failure message
    // to its row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FailureClass is = classify(c.error);
        EXPECT_EQ(is.recovery, c.recovery);
        EXPECT_EQ(is.timeOut, c.timeOut);
        EXPECT_EQ(is.unreachable, c.unreachable);
    }
}

// A status of the same number as a library code is not that code: kinds keep their details apart.
TEST(FailureClass, DetailsAreReadWithinTheirKind) {
    // The detail equals the value of CURLE_OPERATION_TIMEDOUT, but the kind is RefusedStatus, so
    // classify must read it as an HTTP status and not look it up among library codes.
    const Error status28(TransferFailure::RefusedStatus, "status", "test",
                         CURLE_OPERATION_TIMEDOUT);
    // Read as the library code, this detail would set timeOut, as the first table shows; read as a
    // status, it must not.
    EXPECT_FALSE(classify(status28).timeOut);
    // Like the other refused statuses, it moves on to the next source and is not retried as the
    // time-out code is.
    EXPECT_EQ(classify(status28).recovery, Recovery::NextSource);
}

}  // namespace
}  // namespace zandrel::net

#include "net/failure_class.h"

#include "net/transfer_failure.h"

#include <curl/curl.h>

#include <optional>

namespace zandrel::net {
namespace {

constexpr std::int32_t kAnyDetail = -1;
constexpr FailureClass kBreak{Recovery::RetrySame};
constexpr FailureClass kSource{Recovery::NextSource};

struct Row {
    TransferFailure kind;
    std::int32_t detail;  // the library's code or the status; kAnyDetail: every one
    FailureClass is;
};

// Read top to bottom: the first row of the kind whose detail fits. Kinds and codes not listed
// give up (Busy, Cancelled, the library's own failures such as running out of memory).
constexpr Row kRows[] = {
    {TransferFailure::Transport, CURLE_PARTIAL_FILE, kBreak},
    {TransferFailure::Transport, CURLE_RECV_ERROR, kBreak},
    {TransferFailure::Transport, CURLE_SEND_ERROR, kBreak},
    {TransferFailure::Transport, CURLE_GOT_NOTHING, kBreak},
    {TransferFailure::Transport, CURLE_HTTP2, kBreak},
    {TransferFailure::Transport, CURLE_HTTP2_STREAM, kBreak},
    {TransferFailure::Transport, CURLE_OPERATION_TIMEDOUT, {Recovery::RetrySame, true, true}},
    {TransferFailure::Transport, CURLE_COULDNT_CONNECT, {Recovery::RetrySame, false, true}},
    {TransferFailure::Transport, CURLE_COULDNT_RESOLVE_HOST, {Recovery::NextSource, false, true}},
    {TransferFailure::Transport, CURLE_COULDNT_RESOLVE_PROXY, {Recovery::NextSource, false, true}},
    {TransferFailure::Transport, CURLE_SSL_CONNECT_ERROR, kSource},
    {TransferFailure::Transport, CURLE_TOO_MANY_REDIRECTS, kSource},
    {TransferFailure::Transport, CURLE_WEIRD_SERVER_REPLY, kSource},
    {TransferFailure::Transport, CURLE_UNSUPPORTED_PROTOCOL, kSource},
    {TransferFailure::IncompleteReply, kAnyDetail, kBreak},
    // A 206 that is not the part asked for: the whole file again.
    {TransferFailure::RefusedStatus, 206, kBreak},
    {TransferFailure::RefusedStatus, kAnyDetail, kSource},
    {TransferFailure::TooSlow, kAnyDetail, {Recovery::NextSource, true, false}},
    {TransferFailure::Certificate, kAnyDetail, kSource},
    {TransferFailure::Downgrade, kAnyDetail, kSource},
    {TransferFailure::ImpossibleLength, kAnyDetail, kSource},
    {TransferFailure::UnaskedEncoding, kAnyDetail, kSource},
    {TransferFailure::WebPage, kAnyDetail, kSource},
};

}  // namespace

FailureClass classify(const Error& e) {
    const std::optional<TransferFailure> kind = e.kind<TransferFailure>();
    if (!kind) return {};
    for (const Row& row : kRows)
        if (row.kind == *kind && (row.detail == kAnyDetail || row.detail == e.detail()))
            return row.is;
    return {};
}

}  // namespace zandrel::net

/*
 * Tells read_host_msg which indexes are decoded piece by piece; an index listed here needs its
 * branch in BoundedHostRead::message, or it fails there as UnknownVariant.
 */
#include "proto/host_read.hpp"

namespace proto::detail {

bool host_msg_bounded(std::uint32_t index) {
    using H = HostMsg;
    for (const std::uint32_t i : {kHostIndex<H::Accepted>, kHostIndex<H::Refused>, kHostIndex<H::FilesResult>,
                                  kHostIndex<H::Info>, kHostIndex<H::Closing>, kHostIndex<H::ClipboardFiles>,
                                  kHostIndex<H::DirListing>, kHostIndex<H::OpResult>})
        if (index == i) return true;
    return false;
}

}  // namespace proto::detail

// The key table of input forwarding and the offer text of the clipboard fetch.
#pragma once

#include <optional>
#include <string>

#include "proto/keys.hpp"
#include "qor-cizici/arayuz.hpp"

namespace viewer_ui {

struct ClipboardOffer;

// A toolkit key as the host's key code, by meaning; none for keys not sent.
std::optional<proto::keys::KeyCode> key_code(qor_cizici::Key k);
// The physical key (else the logical one) through the table, then Control
// and Command exchanged on both sides when `swap` is on.
std::optional<proto::keys::KeyCode> forwarded_code(const qor_cizici::Event::Key& k, bool swap);
// The first offered name, or "{} ve {} dosya daha" with the rest counted.
std::string offer_text(const ClipboardOffer& offer);

}  // namespace viewer_ui

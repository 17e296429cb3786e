#include "core/net/unheard_links.hpp"

#include <algorithm>

namespace net {

AddressGroup address_group(const asio::ip::address& a) {
    if (a.is_v6() && !a.to_v6().is_v4_mapped()) {
        const auto b = a.to_v6().to_bytes();
        std::uint64_t p = 0;
        for (int i = 0; i < 8; ++i) p = (p << 8) | b[i];
        return {true, p};
    }
    const auto v4 = a.is_v4() ? a.to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return {false, v4.to_uint() >> 8};
}

std::size_t UnheardLinks::in_group(const AddressGroup& group) const {
    auto it = counts_.find(group);
    return it == counts_.end() ? 0 : it->second;
}

std::optional<UnheardLinks::Id> UnheardLinks::victim(const AddressGroup& newcomer, Clock::time_point now) const {
    if (in_group(newcomer) >= limits_.per_group) {
        for (const auto& [id, l] : links_)
            if (l.group == newcomer) return id;
    }
    if (links_.size() < limits_.total) return std::nullopt;
    // One pass, oldest first: the first link met of the largest group wins,
    // among those past the grace time when there are any.
    std::optional<Id> best;
    std::size_t best_count = 0;
    bool best_waited = false;
    for (const auto& [id, l] : links_) {
        const bool waited = now - l.since >= limits_.grace;
        const std::size_t n = in_group(l.group);
        if (!best || (waited && !best_waited) || (waited == best_waited && n > best_count)) {
            best = id;
            best_count = n;
            best_waited = waited;
        }
    }
    return best;
}

void UnheardLinks::remove(std::map<Id, Link>::iterator it) {
    if (auto c = counts_.find(it->second.group); c != counts_.end() && --c->second == 0) counts_.erase(c);
    links_.erase(it);
}

std::optional<UnheardLinks::Admitted> UnheardLinks::admit(const AddressGroup& group, Clock::time_point now) {
    if (limits_.total == 0 || limits_.per_group == 0) return std::nullopt;
    Admitted a;
    a.shed = victim(group, now);
    if (a.shed) remove(links_.find(*a.shed));
    a.id = next_++;
    links_.emplace(a.id, Link{group, now});
    ++counts_[group];
    return a;
}

void UnheardLinks::leave(Id id) {
    if (auto it = links_.find(id); it != links_.end()) remove(it);
}

void HandshakePacing::forget_old(Clock::time_point now) {
    while (!order_.empty() && now - order_.front().last_shed >= limits_.memory) {
        index_.erase(order_.front().group);
        order_.pop_front();
    }
}

HandshakePacing::Clock::duration HandshakePacing::share(std::size_t sharing) const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) * static_cast<Clock::rep>(sharing) /
           static_cast<Clock::rep>(std::max<std::size_t>(limits_.per_second, 1));
}

HandshakePacing::Clock::duration HandshakePacing::turn(std::size_t sharing) const {
    return std::max<Clock::duration>(limits_.interval, share(sharing));
}

void HandshakePacing::shed(const AddressGroup& group, Clock::time_point now) {
    if (limits_.interval.count() <= 0 || limits_.groups == 0) return;
    forget_old(now);
    if (auto it = index_.find(group); it != index_.end()) {
        it->second->last_shed = now;
        order_.splice(order_.end(), order_, it->second);
        return;
    }
    if (order_.size() >= limits_.groups) {
        index_.erase(order_.front().group);
        order_.pop_front();
    }
    // Its first turn comes one interval after the shed: the link that
    // replaces the one shed waits as every later one does.
    order_.push_back(Group{group, now, now + turn(order_.size() + 1)});
    index_.emplace(group, std::prev(order_.end()));
}

bool HandshakePacing::allow(const AddressGroup& group, Clock::time_point now) {
    if (limits_.interval.count() <= 0 || limits_.groups == 0) return true;
    forget_old(now);
    if (auto it = index_.find(group); it != index_.end()) {
        if (now < it->second->next) return false;
        it->second->next = now + turn(order_.size());
        return true;
    }
    if (order_.size() < limits_.groups) return true;
    if (now < others_next_) return false;
    others_next_ = now + share(1);
    return true;
}

}  // namespace net

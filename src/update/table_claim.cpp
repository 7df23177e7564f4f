#include "update/table_claim.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "toolkit/failure.h"
#include "toolkit/toolkit.h"
#include "update/outcome.h"

namespace tn {

namespace {

// Milliseconds from `since` to now on the steady clock.
std::int64_t elapsed_since(std::int64_t since) { return toolkit::steady_ms() - since; }

// Session settings with which the server itself notices a workstation that
// vanished from the network (no answer to its keepalive probes) and ends its
// session, and with it the claim: about 25 seconds.  They act on TCP
// connections only, and every PostgreSQL since 8.1 knows them.
const char* const server_keepalives[] = {
    "SET tcp_keepalives_idle = 10",
    "SET tcp_keepalives_interval = 5",
    "SET tcp_keepalives_count = 3",
};

}  // namespace

std::string claim_lock_key(const std::string& data_table) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : "tn_dll_sql_exec load " + data_table) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::to_string(static_cast<std::int64_t>(hash));
}

std::string claim_waiting_text(const std::string& data_table) {
    return "Un'altra postazione sta aggiornando " + data_table + ": attendo che finisca";
}

std::string claim_timed_out_text(const std::string& data_table, std::uint32_t wait_limit_ms) {
    const std::uint32_t seconds = wait_limit_ms / 1000;
    const std::string how_long =
        seconds >= 120 ? std::to_string(seconds / 60) + " minuti" : std::to_string(seconds) + " secondi";
    return "Un'altra postazione sta aggiornando " + data_table + " da oltre " + how_long + ".\r\n\r\n" +
           "La tabella " + data_table + " non e' stata aggiornata: ripetere l'aggiornamento quando l'altra "
           "postazione ha finito.";
}

TableClaim::TableClaim(Connection& connection, const std::string& kind, const std::string& data_table,
                       const std::string& instance, ClaimTimes times)
    : connection_(connection), kind_(kind), data_table_(data_table), instance_(instance), times_(times) {}

TableClaim::~TableClaim() { release(); }

bool TableClaim::try_take() {
    if (held_) return true;
    lock_error_.clear();
    held_ = advisory() ? take_lock() : take_row();
    if (held_) last_refresh_ = toolkit::steady_ms();
    return held_;
}

bool TableClaim::take_lock() {
    if (lock_key_.empty()) {
        lock_key_ = claim_lock_key(data_table_);
        for (const char* setting : server_keepalives) connection_.exec(setting);
        checked_last_error(connection_);
        connection_.exec("commit");
    }
    const std::string answer =
        connection_.into("SELECT CASE WHEN pg_try_advisory_lock(" + lock_key_ + ") THEN '1' ELSE '0' END");
    if (answer != "1") {
        checked_last_error(connection_);  // a database that is gone is no claim held elsewhere
        return false;
    }
    // Only a holder of the lock writes the row: one still there belongs to a
    // holder whose session ended without releasing.  Another session that
    // keeps `tables` locked holds the claim up as a lock does, not as a load.
    const RowState state = read_row();
    std::string refused = state.error;
    if (refused.empty()) {
        connection_.exec("DELETE FROM tables" + row_condition());
        refused = checked_last_error(connection_);
    }
    if (refused.empty()) refused = insert_own_row();
    if (refused.empty()) {
        if (state.rows > 0 && state.owner != instance_) left_behind_ = state.owner;
        return true;
    }
    connection_.exec("rollback");
    connection_.into("SELECT pg_advisory_unlock(" + lock_key_ + ")");
    if (is_lock_wait_error(refused)) return held_up_by_lock(refused);
    throw changes_not_committed(data_table_, refused);
}

bool TableClaim::held_up_by_lock(const std::string& error) {
    lock_error_ = error;
    return false;
}

std::string TableClaim::insert_own_row() {
    beat_ = 1;
    connection_.exec("INSERT INTO tables(tableid,tabella,chiave1,chiave2,descrizione,data_upd,time_last) VALUES ('" +
                     std::string(claim_update_id) + "','lock_" + data_table_ + "','" + instance_ + "','1','Update " +
                     data_table_ + " in corso',now(),now())");
    // The commit's error too: a reader left open on the embedded database
    // lets the row in and refuses its commit.
    return committed_or_error(connection_);
}

std::string TableClaim::row_condition() const {
    return std::string(" WHERE tableid='") + claim_update_id + "' AND tabella='lock_" + data_table_ + "'";
}

TableClaim::RowState TableClaim::read_row() {
    // One query: "<rows>|<owner>|<beat>"; nothing at all for no row on the
    // kinds where a NULL makes the whole text NULL.
    const std::string answer = connection_.into("SELECT COUNT(*) || '|' || max(chiave1) || '|' || max(chiave2) FROM tables" +
                                                row_condition());
    RowState state;
    state.error = checked_last_error(connection_);
    if (!state.error.empty()) return state;
    const auto first = answer.find('|');
    const auto second = first == std::string::npos ? std::string::npos : answer.find('|', first + 1);
    if (second == std::string::npos) return state;
    state.rows = std::atoi(answer.substr(0, first).c_str());
    state.owner = answer.substr(first + 1, second - first - 1);
    state.beat = answer.substr(second + 1);
    return state;
}

bool TableClaim::take_row() {
    const RowState state = read_row();
    // Unanswered, the row cannot be told from none: a lock holds the claim
    // up, or the database is no longer there (read_row threw).
    if (!state.error.empty()) {
        if (is_lock_wait_error(state.error)) return held_up_by_lock(state.error);
        throw changes_not_committed(data_table_, state.error);
    }
    if (state.rows > 0) {
        if (state.owner != seen_owner_ || state.beat != seen_beat_) {
            // Alive as far as we know: its beat moved, or we look for the
            // first time.
            seen_owner_ = state.owner;
            seen_beat_ = state.beat;
            seen_since_ = toolkit::steady_ms();
            return false;
        }
        if (elapsed_since(seen_since_) < times_.stale_ms) return false;
        // Its load is gone.  Only the very row that stood still goes: a load
        // that took it over meanwhile has another owner or beat.
        connection_.exec("DELETE FROM tables" + row_condition() + " AND chiave1='" + state.owner +
                         "' AND chiave2='" + state.beat + "'");
        // A load frozen inside a write transaction keeps the embedded
        // database locked: its row stays, and this load is held up by a lock,
        // which it waits on within the load's bound.
        if (const std::string refused = committed_or_error(connection_); !refused.empty()) {
            connection_.exec("rollback");
            if (is_lock_wait_error(refused)) return held_up_by_lock(refused);
            throw changes_not_committed(data_table_, refused);
        }
        left_behind_ = state.owner;
        seen_owner_.clear();
        seen_beat_.clear();
    }

    // Two loads that get here at once both insert; the key of `tables` lets
    // one row in.  Each commits before it reads back, so at least one of two
    // racers sees both rows even where `tables` has no key: only a load that
    // finds exactly its own row holds the claim, and one that finds more
    // takes its row away again.
    const std::string refused = insert_own_row();  // a row of another load: not ours
    // Another session kept the database locked beyond the busy timeout (a
    // reader left open): no load need hold the claim for that.  What the
    // INSERT left uncommitted goes.
    if (is_lock_wait_error(refused)) {
        connection_.exec("rollback");
        return held_up_by_lock(refused);
    }
    const RowState after = read_row();
    if (!after.error.empty()) {
        if (is_lock_wait_error(after.error)) return held_up_by_lock(after.error);
        throw changes_not_committed(data_table_, after.error);
    }
    if (after.rows == 1 && after.owner == instance_) return true;
    // No load holds the claim, yet its row did not go in: the database takes
    // no writes (read-only, full).  Waiting for the claim would not change
    // that.
    if (after.rows == 0 && !refused.empty()) throw changes_not_committed(data_table_, refused);
    if (refused.empty() || after.rows > 1) {
        connection_.exec("DELETE FROM tables" + row_condition() + " AND chiave1='" + instance_ + "'");
        checked_last_error(connection_);
        connection_.exec("commit");
    }
    return false;
}

std::string claim_lost_text(const std::string& data_table) {
    return "Aggiornamento di " + data_table +
           " interrotto: fermo troppo a lungo, un'altra postazione ha preso in carico la tabella";
}

bool TableClaim::keep_fresh(bool now) {
    lock_error_.clear();
    if (!held_ || advisory() || (!now && elapsed_since(last_refresh_) < times_.refresh_ms)) return false;
    ++beat_;
    connection_.exec("UPDATE tables SET chiave2='" + std::to_string(beat_) + "', time_last=now()" + row_condition() +
                     " AND chiave1='" + instance_ + "'");
    const std::string refused = committed_or_error(connection_);
    const RowState state = refused.empty() ? read_row() : RowState{};
    last_refresh_ = toolkit::steady_ms();
    // A beat that a lock of another session kept out: the load counts the
    // wait (database_locked()); its row is still its own until a load
    // elsewhere finds it stale, which the next proof would tell.
    if (is_lock_wait_error(refused) || is_lock_wait_error(state.error)) {
        connection_.exec("rollback");
        lock_error_ = refused.empty() ? state.error : refused;
        return true;
    }
    if (!refused.empty()) throw changes_not_committed(data_table_, refused);
    if (!state.error.empty()) throw changes_not_committed(data_table_, state.error);
    if (state.rows != 1 || state.owner != instance_) {
        held_ = false;
        throw toolkit::Failure(claim_lost_text(data_table_));
    }
    return true;
}

std::string TableClaim::fence() {
    if (!held_ || advisory()) return {};
    ++beat_;
    const std::string beat = std::to_string(beat_);
    connection_.exec("UPDATE tables SET chiave2='" + beat + "', time_last=now()" + row_condition() +
                     " AND chiave1='" + instance_ + "'");
    const std::string error = checked_last_error(connection_);
    // A beat or a read-back that a lock kept out proves nothing, and says
    // nothing of who holds the row.
    if (is_lock_wait_error(error)) return error;
    const RowState state = read_row();
    if (!state.error.empty()) return state.error;
    last_refresh_ = toolkit::steady_ms();
    if (state.rows != 1 || state.owner != instance_) {
        // Taken over while this load stood still: nothing of what it has not
        // committed may reach the database.
        connection_.exec("rollback");
        held_ = false;
        throw toolkit::Failure(claim_lost_text(data_table_));
    }
    return error;
}

void TableClaim::release() noexcept {
    if (!held_) return;
    held_ = false;
    try {
        // What the load left uncommitted (a load that failed) is dropped,
        // as the end of its connection would.
        connection_.exec("rollback");
        connection_.exec("DELETE FROM tables" + row_condition() + " AND chiave1='" + instance_ + "'");
        connection_.exec("commit");
        if (advisory()) connection_.into("SELECT pg_advisory_unlock(" + lock_key_ + ")");
    } catch (...) {
        // A database that is gone has ended the claim with the session, or
        // left a row that goes stale.
    }
}

ClaimWait wait_for_claim(TableClaim& claim, const EventWait& wait, const std::function<void(const std::string&)>& show,
                         const std::function<void(std::int64_t)>& locked) {
    const std::int64_t start = toolkit::steady_ms();
    // One look: false when the claim is still to be waited for.  A look that
    // met a database kept locked by another session is no claim held
    // elsewhere: `locked` hears of it, and says so.
    const auto look = [&] {
        const std::int64_t attempt = toolkit::steady_ms();
        if (claim.try_take()) return true;
        if (!claim.database_locked())
            // Again at every look: the panel changes its text at most twice
            // a second, and may have passed over the first report.
            show(claim_waiting_text(claim.data_table()));
        else if (locked)
            locked(attempt);
        else
            throw toolkit::Failure(lock_wait_failure_text(claim.data_table()));
        return false;
    };
    if (look()) return ClaimWait::taken;
    std::int64_t last_look = toolkit::steady_ms();
    for (;;) {
        toolkit::process_messages();
        if (toolkit::panel::abort_requested) return ClaimWait::abandoned;
        if (elapsed_since(last_look) >= claim.times().poll_ms) {
            last_look = toolkit::steady_ms();
            if (look()) return ClaimWait::taken;
        }
        if (elapsed_since(start) >= claim.times().wait_limit_ms) return ClaimWait::timed_out;
        // A short wait, so that a press of "Abbandona" is heard at once.
        if (wait) wait("LoadTable", static_cast<std::int32_t>(std::min<std::uint32_t>(claim.times().poll_ms, 250)));
    }
}

}  // namespace tn

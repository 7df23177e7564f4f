// One load of a data table at a time, across every workstation of the
// practice: before a load changes anything it claims its data table D in the
// database, and a claim never outlives its load.
//
// A practice has several workstations and one database; the updater may start
// on two of them at once.  Two loads of the same D at the same time would
// interleave their statements (and on the embedded database deadlock), and the
// later one would read its base state before the earlier one had stamped the
// registry, so that an older file could overwrite a newer one.  With the claim
// the second load waits until the first has ended, then reads its base state.
//
// D, not the registry name, is what is claimed: "acc_ric_pre", "acc_catalogo"
// and the synonyms all write "tab_acc", so they share one claim.  Loads of
// different tables never wait for each other, and the update state read never
// waits at all.
//
// How a claim is held depends on the database kind (see docs/architecture.md):
//
//  - PostgreSQL: a session-level advisory lock on a 64-bit key made from D.
//    The server ends it with the session, so a killed workstation or a broken
//    connection lets it go as soon as the server sees the session end; the
//    session's own keepalive settings bound that for a workstation that
//    vanished from the network.  While it holds the lock, the load also keeps
//    a claim row in `tables` (as below, written only under the lock): a row
//    that the next holder finds names a load that ended without releasing.
//  - Every other kind (the embedded SQLite database, the Sybase family): a
//    claim row in `tables` (update id "RUPDLCK", `tabella` "lock_" + D,
//    `chiave1` the owning load's instance id, `chiave2` a beat that the owner
//    moves while it runs).  A row whose beat has not moved for
//    claim_stale_ms, as the waiting workstation's own clock measures it,
//    belongs to a load that is gone, and is taken over.  No clock of the
//    database or of another workstation is compared.
//
// The claim works through the data connection's statements and value
// queries alone, as every other part of a load does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "db/api.h"
#include "db/binding.h"

namespace tn {

// How long a load waits for a claim held by a load elsewhere before it gives
// up with "error", having changed nothing.
inline constexpr std::uint32_t claim_wait_limit_ms = 5 * 60 * 1000;
// How often a waiting load looks at the claim again.
inline constexpr std::uint32_t claim_poll_ms = 1000;
// How often the holder of a claim row moves its beat, pause included.
inline constexpr std::uint32_t claim_refresh_ms = 2 * 1000;
// A claim row whose beat has stood still this long is taken over: its load
// was killed or lost its connection.  Well above claim_refresh_ms plus the
// longest single statement of a load (the embedded database queues a
// statement behind another workstation's for at most 10 seconds).
inline constexpr std::uint32_t claim_stale_ms = 20 * 1000;

// The update id of claim rows in `tables`; no registry name maps to it.
inline constexpr const char* claim_update_id = "RUPDLCK";

struct ClaimTimes {
    std::uint32_t wait_limit_ms = claim_wait_limit_ms;
    std::uint32_t poll_ms = claim_poll_ms;
    std::uint32_t refresh_ms = claim_refresh_ms;
    std::uint32_t stale_ms = claim_stale_ms;
};

// The claim of one load on its data table.  Released when the object goes,
// which ends every ending of its load, exceptions included; release() ends
// it before that (a test hands a claim from one load to the next).
class TableClaim {
public:
    // `kind` is database_kind()'s answer; `instance` the load's instance id.
    TableClaim(Connection& connection, const std::string& kind, const std::string& data_table,
               const std::string& instance, ClaimTimes times = {});
    ~TableClaim();
    TableClaim(const TableClaim&) = delete;
    TableClaim& operator=(const TableClaim&) = delete;

    const std::string& data_table() const { return data_table_; }
    // Once held: the instance id of an earlier load of D that was killed or
    // lost its connection while it held the claim, so that what it left in
    // the database (its key snapshot) can go; empty when the last holder
    // ended its claim itself.
    const std::string& left_behind() const { return left_behind_; }
    const ClaimTimes& times() const { return times_; }
    bool held() const { return held_; }
    // The last try_take() or keep_fresh() met a database that another
    // session keeps locked beyond the statement's wait (a reader left open
    // on the embedded database, a load frozen inside its write transaction):
    // a lock wait of the load, not a claim held by another load.
    bool database_locked() const { return !lock_error_.empty(); }
    // The database's error of that lock wait, when database_locked().
    const std::string& lock_error() const { return lock_error_; }

    // One attempt; true when this load holds the claim now.  A claim row
    // whose beat has stood still for stale_ms since this load first saw it is
    // taken over.  False with database_locked() when a lock of another
    // session kept the attempt out.  Throws (checked_last_error) when the
    // database is gone, and when it takes no writes.
    bool try_take();

    // While held: moves the claim row's beat once refresh_ms have passed since
    // the last move, or at once with `now` (nothing on PostgreSQL, whose lock
    // needs no care).  Throws a Failure when the row is no longer this
    // load's: it stood still so long that a load elsewhere took it over, and
    // this load must stop before it changes anything more.  A load calls it
    // after every line and in its pause wait.  Commits: what the load sent
    // before it is committed too.  True when it moved the beat (and
    // committed).
    bool keep_fresh(bool now = false);

    // The proof that opens every transaction in which a load writes: on a
    // claim row, moves this load's own beat (uncommitted) and reads back that
    // the row is still its own.  That first write takes the embedded
    // database's write lock (a row lock elsewhere) until the transaction
    // ends, so no load elsewhere can take the claim over before this load
    // has committed or rolled back.  A claim found gone rolls back what the
    // load has not committed and throws (claim_lost_text).  Gives the
    // database's error when the beat could not be written (a lock held
    // elsewhere, a full disk): nothing is proven then.  On PostgreSQL the
    // advisory lock lives as long as the session, which every statement of
    // the load uses: nothing to do.
    std::string fence();

    // Ends the claim: what the load left uncommitted is rolled back, its
    // claim row deleted and that committed, and on PostgreSQL the lock
    // unlocked; nothing when the claim is not held.  A load releases after its own last commit.  Never throws:
    // a connection that is gone has ended an advisory lock already, and a
    // claim row left behind goes stale.
    void release() noexcept;

private:
    bool advisory() const { return kind_ == "postgresql"; }
    bool take_lock();
    bool take_row();
    bool held_up_by_lock(const std::string& error);  // lock_error_ = error, and false
    // Inserts this load's claim row and commits: the INSERT's error, empty
    // when the row went in.
    std::string insert_own_row();
    // Who holds the claim row now: its owner, its beat, how many rows the
    // claim has (1, or 0 when free; more only where `tables` lacks its key).
    struct RowState {
        std::string owner;
        std::string beat;
        int rows = 0;
        std::string error;  // the query went unanswered: nothing above is known
    };
    RowState read_row();
    std::string row_condition() const;

    Connection& connection_;
    const std::string kind_;
    const std::string data_table_;
    const std::string instance_;
    const ClaimTimes times_;
    bool held_ = false;
    std::string lock_error_;  // the last try_take() or keep_fresh() met a lock: its error
    std::string left_behind_;

    std::string lock_key_;  // PostgreSQL: the advisory lock's key, in decimal
    std::uint32_t beat_ = 0;
    std::int64_t last_refresh_ = 0;
    // The claim row of another load as last seen, and since when it stands.
    std::string seen_owner_;
    std::string seen_beat_;
    std::int64_t seen_since_ = 0;
};

// The advisory lock key of a data table: FNV-1a over "tn_dll_sql_exec load "
// and D, as a signed 64-bit number in decimal.
std::string claim_lock_key(const std::string& data_table);

enum class ClaimWait { taken, abandoned, timed_out };

// Takes the claim, waiting while a load elsewhere holds it: `show` puts on the
// status line that another workstation is updating D, the window's messages
// run so that "Abbandona" is heard, and after times().wait_limit_ms the wait
// ends.  `wait` is the pause wait's AspettaEvento (null: no pause between
// looks).  A look that met a database kept locked by another session calls
// `locked` with the steady time at which that look began (the load counts
// the wait against its bound on lock waits, says who holds it up, and may
// throw); without `locked` such a look throws lock_wait_failure_text().
ClaimWait wait_for_claim(TableClaim& claim, const EventWait& wait, const std::function<void(const std::string&)>& show,
                         const std::function<void(std::int64_t)>& locked = {});

// The status line while waiting, and the message of a wait that ran out.
std::string claim_waiting_text(const std::string& data_table);
std::string claim_timed_out_text(const std::string& data_table, std::uint32_t wait_limit_ms);
// The message of a load whose claim was taken over while it stood still.
std::string claim_lost_text(const std::string& data_table);

}  // namespace tn

#include "update/synonyms.h"

#include <string>

#include "db/sql_text.h"
#include "update/catalogue.h"
#include "update/load_frame.h"

namespace tn {

namespace {

// Synonyms are rows of the exam catalogue and have no registry row of their
// own: the details line names the catalogue too.
const LoadTarget synonym_target{.registry_name = "tab_acc", .data_table = "tab_acc"};

// The synonym loader's part of a load: the clean-up of the rows of earlier
// loads, then one INSERT per line that brings a synonym or a complete row,
// sent at once.
class SynonymLoad final : public LoadWork {
public:
    // The set code goes into quoted literals, apostrophes and all.
    SynonymLoad(LoadFrame& frame, const std::string& set_code) : frame_(frame), code_(literal_text(set_code)) {}

    // Reads only: the load's clean-up waits for begin(), after the frame has
    // read every line of the file.
    void prepare() override {
        Connection& connection = frame_.connection();
        columns_ = read_column_names(connection, "tab_acc");
        if (columns_.empty()) refuse_missing_table(connection, "tab_acc", frame_.data_file());
        insert_head_ = "INSERT INTO tab_acc( ";
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            if (k) insert_head_ += ",";
            insert_head_ += columns_[k];
        }
        insert_head_ += ")";
    }

    // Reached only by a file whose every line can be used, and by a load not
    // abandoned: this set's synonyms and the complete rows of every set go,
    // and the file's lines bring them again.
    void begin() override {
        Connection& connection = frame_.connection();
        frame_.counts().removed = answered_count(connection.into(
            "SELECT COUNT(*) FROM tab_acc WHERE rowid like 'TN" + code_ +
            "%' OR (length(rowid)=4 AND acc_prn <> 'N' AND length(acc_orig) > 3 AND left(acc_orig,3)='   ')"));
        clean_up("DELETE FROM tab_acc WHERE rowid like 'TN" + code_ + "%'");
        clean_up(
            "DELETE FROM tab_acc WHERE length(rowid)=4 AND acc_prn <> 'N' AND length(acc_orig) > 3 AND "
            "left(acc_orig,3)='   '");
    }

    // A set code, a catalogue row id, a description and a fourth value at
    // least.
    LineFault line_fault(const StrArray& fields) const override {
        return fields.size() >= 4 ? LineFault::none : LineFault::value_count;
    }

    // A line whose catalogue row is not there must give the whole row: any
    // other number of values is a damaged line.
    bool load_line(StrArray& fields) override {
        Connection& connection = frame_.connection();
        std::string insert;
        const std::string exists = "select '1' FROM tab_acc WHERE rowid=" + fields[1];
        if (connection.into(exists) == "1") {
            if (connection.into(exists + " AND acc_descr <> " + fields[2]) == "1") insert = copied_row(fields);
        } else if (fields.size() == columns_.size() + 4) {
            insert = complete_row(fields);
        } else if (fields.size() != 4) {
            return false;
        }
        if (insert.empty()) return true;
        connection.exec(insert);
        const std::string error = checked_last_error(connection);
        if (error.empty()) ++frame_.counts().inserted;
        else frame_.statement_refused(error + "\r\n\r\n" + insert);
        return true;
    }

private:
    // A clean-up that the database refuses or does not commit would leave
    // the earlier rows beside the new ones.
    void clean_up(const std::string& statement) {
        Connection& connection = frame_.connection();
        frame_.prove_claim();
        connection.exec(statement);
        if (const std::string error = committed_or_error(connection); !error.empty())
            throw changes_not_committed("tab_acc", error);
    }

    // A copy of the catalogue row fields[1] under its own row id, with the
    // synonym's description.
    std::string copied_row(const StrArray& fields) const {
        std::string s = insert_head_ + " SELECT ";
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            if (k) s += ",";
            const std::string& name = columns_[k];
            if (name == "rowid") s += "'TN" + code_ + "' || " + fields[0] + "|| '_' || rowid";
            else if (name == "acc_descr") s += fields[2];
            else if (name == "acc_status") s += "'O'";
            else if (name == "acc_short") s += "'(*)'";
            else s += name;
        }
        s += " FROM tab_acc WHERE rowid = " + fields[1];
        return s;
    }

    // A row given whole by the line (fields[4] onward); the three blanks in
    // front of its description let the next load's clean-up find it.
    std::string complete_row(const StrArray& fields) const {
        std::string s = insert_head_ + " VALUES( ";
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            if (k) s += ",";
            const std::string& name = columns_[k];
            if (name == "acc_status") s += "'O'";
            else if (name == "acc_descr" || name == "acc_orig") s += "'   ' || " + fields[2];
            else if (name == "acc_short") s += "'(*)'";
            else s += fields[k + 4];
        }
        s += ")";
        return s;
    }

    LoadFrame& frame_;
    const std::string code_;
    StrArray columns_;
    std::string insert_head_;
};

}  // namespace

std::string load_synonym_data(const std::string& set_code, const toolkit::FileName& data_file) {
    if (data_file.text().empty()) {
        toolkit::show_message("Nessun file di aggiornamento indicato: i sinonimi " + set_code + " non vengono caricati");
        return "error";
    }
    LoadFrame frame({.data_file = data_file,
                     .target = synonym_target,
                     .connection_failure = "Creazione default data connection Non riuscita",
                     .show_open_failure = true,
                     .statements = LineStatements::at_once,
                     .lines_checked_first = true});
    SynonymLoad load(frame, set_code);
    return frame.run(load);
}

}  // namespace tn

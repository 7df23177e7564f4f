// The existence test of a batch's lines in one query: its text for one- and
// two-column keys (the statement is the contract), and how its answer is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/existence.h"

namespace {

TEST(BatchExistence, OneQueryWrapsEachLinesOwnQueryInLineOrder) {
    EXPECT_EQ(tn::existence_query("comu_diz", " WHERE cod='A01' "), "select '1' FROM comu_diz WHERE cod='A01' ");
    EXPECT_EQ(tn::batch_existence_query("comu_diz", {" WHERE cod='A01' ", " WHERE cod=NULL ", " WHERE cod='l''a' "}),
              "SELECT CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='A01' ) THEN '1' ELSE '0' END"
              " || CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod=NULL ) THEN '1' ELSE '0' END"
              " || CASE WHEN EXISTS(select '1' FROM comu_diz WHERE cod='l''a' ) THEN '1' ELSE '0' END");
    // A two-column key: the double blank before AND is the per-line condition's own.
    EXPECT_EQ(tn::batch_existence_query("lnk_acc", {" WHERE grp='G1'  AND acc='A1' ", " WHERE grp='G1'  AND acc='A2' "}),
              "SELECT CASE WHEN EXISTS(select '1' FROM lnk_acc WHERE grp='G1'  AND acc='A1' ) THEN '1' ELSE '0' END"
              " || CASE WHEN EXISTS(select '1' FROM lnk_acc WHERE grp='G1'  AND acc='A2' ) THEN '1' ELSE '0' END");
}

TEST(BatchExistence, AnAnswerCountsOnlyWithOneFlagPerLine) {
    std::vector<bool> flags;
    EXPECT_TRUE(tn::existence_flags("101", 3, flags));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
    for (const char* wrong : {"", "10", "1010", "1 1", "10x", "1\n0"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(tn::existence_flags(wrong, 3, flags));
    }
}

}  // namespace

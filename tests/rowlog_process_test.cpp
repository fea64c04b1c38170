// A row log that cannot be written refuses the run before anything starts, with one line.
#include <gtest/gtest.h>

#include "process_support.h"

namespace {

TEST(RowLogProcess, ALogThatCannotBeWrittenRefusesTheRun) {
    process_test::Launch launch;
    launch.environment = process_test::UnattendedWith({"QUORVANE_ROWLOG=/no/such/dir/rows.txt"});
    const process_test::Outcome o = process_test::RunToEnd(launch);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors,
              "quorvane: cannot write the row log /no/such/dir/rows.txt: No such file or "
              "directory\n");
    EXPECT_EQ(o.output, "");  // nothing started
}

}  // namespace

// What the access-path choice of the SELECT pipeline shares with the other readers of a table.
#pragma once

#include <optional>
#include <vector>

#include "engine/database.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/where.h"

namespace korvex::selectpipe {

// The test of a scan filtered by the conditions, which the engine applies to a row decoded only
// in the columns the conditions read (see Database::ScanViewRows); none when the conditions
// read through an expression, or read every column. `accept` refers to `conds`, which must
// outlive the probe, and is safe on several threads at once.
std::optional<Database::RowProbe> conditionProbe(const std::vector<WhereCondition>& conds, const TableInfo& table);

}  // namespace korvex::selectpipe

// Statements psql 15 sends to describe a table that read features the engine does not have
// (partitions, publications, triggers, storage options) through forms the catalog query executor
// does not read (UNION, set-returning functions in FROM, VALUES lists). Each is recognised as a
// whole, by its exact text with the table's object id as the one variable part, and replaced by
// a statement the executor reads that gives the same rows for this catalog: the tables those
// forms read are always empty here, and no table is a partition.
//
// Any other text, a later psql's variant included, is left alone and meets the executor's
// ordinary rules (and errors).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// The equivalent of a recognised psql statement, or nullopt. White space between tokens and
// closing semicolons do not matter.
std::optional<std::string> psqlStatementEquivalent(std::string_view sql);

}  // namespace korvex

// Sequences: named 64-bit counters of a database that hand out numbers the PostgreSQL way (the
// first NextVal returns the start value, each later one adds the increment). The operations are
// members of Database (sequence.cpp); this header holds what needs no database.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// The sequence a column default draws from: for a text of the form nextval('<name>'), with any
// "::type" cast, quotes and schema prefix taken off, the bare name with its case as written
// (nextval('public.users_id_seq'::regclass) gives users_id_seq). Any other text, and a text
// with a space before the parenthesis, gives the empty text.
std::string SeqNameFromNextval(std::string_view defaultText);

}  // namespace korvex

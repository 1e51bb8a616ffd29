#include "pg/pg_psql_statements.h"

#include <algorithm>
#include <vector>

#include "base/text/ascii.h"
#include "sql/text/sql_scan.h"

namespace korvex {

namespace {

struct KnownStatement {
  std::string_view psql;        // as psql sends it; {oid} stands for the table's object id
  std::string_view equivalent;  // the same rows, {oid} the same id
};

constexpr KnownStatement kKnownStatements[] = {
    // \d+: the storage options of the table and its TOAST table. No relation has any, and
    // PostgreSQL writes the concatenation of two absent lists as the empty text.
    {R"(SELECT c.relchecks, c.relkind, c.relhasindex, c.relhasrules, c.relhastriggers, c.relrowsecurity, c.relforcerowsecurity, false AS relhasoids, c.relispartition, pg_catalog.array_to_string(c.reloptions || array(select 'toast.' || x from pg_catalog.unnest(tc.reloptions) x), ', ')
, c.reltablespace, CASE WHEN c.reloftype = 0 THEN '' ELSE c.reloftype::pg_catalog.regtype::pg_catalog.text END, c.relpersistence, c.relreplident, am.amname
FROM pg_catalog.pg_class c
 LEFT JOIN pg_catalog.pg_class tc ON (c.reltoastrelid = tc.oid)
LEFT JOIN pg_catalog.pg_am am ON (c.relam = am.oid)
WHERE c.oid = '{oid}';)",
     R"(SELECT c.relchecks, c.relkind, c.relhasindex, c.relhasrules, c.relhastriggers, c.relrowsecurity, c.relforcerowsecurity, false AS relhasoids, c.relispartition, '', c.reltablespace, CASE WHEN c.reloftype = 0 THEN '' ELSE c.reloftype::pg_catalog.regtype::pg_catalog.text END, c.relpersistence, c.relreplident, am.amname
FROM pg_catalog.pg_class c
 LEFT JOIN pg_catalog.pg_class tc ON (c.reltoastrelid = tc.oid)
LEFT JOIN pg_catalog.pg_am am ON (c.relam = am.oid)
WHERE c.oid = '{oid}')"},
    // "Referenced by": the table's partition ancestors are the table itself alone.
    {R"(SELECT conname, conrelid::pg_catalog.regclass AS ontable,
       pg_catalog.pg_get_constraintdef(oid, true) AS condef
  FROM pg_catalog.pg_constraint c
 WHERE confrelid IN (SELECT pg_catalog.pg_partition_ancestors('{oid}')
                     UNION ALL VALUES ('{oid}'::pg_catalog.regclass))
       AND contype = 'f' AND conparentid = 0
ORDER BY conname;)",
     R"(SELECT conname, conrelid::pg_catalog.regclass AS ontable,
       pg_catalog.pg_get_constraintdef(oid, true) AS condef
  FROM pg_catalog.pg_constraint c
 WHERE confrelid = '{oid}' AND contype = 'f' AND conparentid = 0
ORDER BY conname)"},
    // Publications: every branch reads pg_publication, which is empty.
    {R"(SELECT pubname
     , NULL
     , NULL
FROM pg_catalog.pg_publication p
     JOIN pg_catalog.pg_publication_namespace pn ON p.oid = pn.pnpubid
     JOIN pg_catalog.pg_class pc ON pc.relnamespace = pn.pnnspid
WHERE pc.oid ='{oid}' and pg_catalog.pg_relation_is_publishable('{oid}')
UNION
SELECT pubname
     , pg_get_expr(pr.prqual, c.oid)
     , (CASE WHEN pr.prattrs IS NOT NULL THEN
         (SELECT string_agg(attname, ', ')
           FROM pg_catalog.generate_series(0, pg_catalog.array_upper(pr.prattrs::pg_catalog.int2[], 1)) s,
                pg_catalog.pg_attribute
          WHERE attrelid = pr.prrelid AND attnum = prattrs[s])
        ELSE NULL END) FROM pg_catalog.pg_publication p
     JOIN pg_catalog.pg_publication_rel pr ON p.oid = pr.prpubid
     JOIN pg_catalog.pg_class c ON c.oid = pr.prrelid
WHERE pr.prrelid = '{oid}'
UNION
SELECT pubname
     , NULL
     , NULL
FROM pg_catalog.pg_publication p
WHERE p.puballtables AND pg_catalog.pg_relation_is_publishable('{oid}')
ORDER BY 1;)",
     R"(SELECT pubname, NULL, NULL FROM pg_catalog.pg_publication p WHERE p.puballtables
ORDER BY 1)"},
    // Triggers: pg_trigger is empty (the engine keeps its foreign keys without triggers).
    {R"(SELECT t.tgname, pg_catalog.pg_get_triggerdef(t.oid, true), t.tgenabled, t.tgisinternal,
  CASE WHEN t.tgparentid != 0 THEN
    (SELECT u.tgrelid::pg_catalog.regclass
     FROM pg_catalog.pg_trigger AS u,
          pg_catalog.pg_partition_ancestors(t.tgrelid) WITH ORDINALITY AS a(relid, depth)
     WHERE u.tgname = t.tgname AND u.tgrelid = a.relid
           AND u.tgparentid = 0
     ORDER BY a.depth LIMIT 1)
  END AS parent
FROM pg_catalog.pg_trigger t
WHERE t.tgrelid = '{oid}' AND (NOT t.tgisinternal OR (t.tgisinternal AND t.tgenabled = 'D'))
ORDER BY 1;)",
     R"(SELECT t.tgname, t.oid AS pg_get_triggerdef, t.tgenabled, t.tgisinternal, NULL AS parent
FROM pg_catalog.pg_trigger t
WHERE t.tgrelid = '{oid}' AND (NOT t.tgisinternal OR (t.tgisinternal AND t.tgenabled = 'D'))
ORDER BY 1)"},
};

constexpr std::string_view kOid = "{oid}";

// One blank for every run of white space outside literals; no white space or semicolon at the end.
std::string collapsed(std::string_view text) {
  std::string out = collapseSQLWhitespace(text);
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  return out;
}

// The object id the statement holds wherever the pattern has {oid}, or nullopt when the statement
// is not the pattern with one and the same id in every place.
std::optional<std::string> matchOid(std::string_view text, std::string_view pattern) {
  std::optional<std::string> oid;
  size_t at = 0;
  while (true) {
    const size_t marker = pattern.find(kOid);
    const std::string_view fixed = pattern.substr(0, marker);
    if (text.substr(at, fixed.size()) != fixed) return std::nullopt;
    at += fixed.size();
    if (marker == std::string_view::npos) return at == text.size() ? oid : std::nullopt;
    const size_t digits = at;
    while (at < text.size() && isAsciiDigit(text[at])) ++at;
    const std::string_view found = text.substr(digits, at - digits);
    if (found.empty() || (oid && *oid != found)) return std::nullopt;
    oid = std::string(found);
    pattern.remove_prefix(marker + kOid.size());
  }
}

std::string withOid(std::string_view pattern, const std::string& oid) {
  std::string out;
  for (size_t marker; (marker = pattern.find(kOid)) != std::string_view::npos;) {
    out += pattern.substr(0, marker);
    out += oid;
    pattern.remove_prefix(marker + kOid.size());
  }
  return out + std::string(pattern);
}

}  // namespace

std::optional<std::string> psqlStatementEquivalent(std::string_view sql) {
  static const std::vector<std::string> patterns = [] {
    std::vector<std::string> out;
    for (const KnownStatement& known : kKnownStatements) out.push_back(collapsed(known.psql));
    return out;
  }();
  // Every statement of the entry passes here: the first words turn nearly all away before any
  // copy is made.
  constexpr size_t kLead = 12;
  const std::string_view lead = sql.substr(0, kLead);
  if (std::ranges::none_of(patterns, [&](const std::string& p) { return p.starts_with(lead); })) return std::nullopt;
  const std::string text = collapsed(sql);
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (std::optional<std::string> oid = matchOid(text, patterns[i])) {
      return withOid(kKnownStatements[i].equivalent, *oid);
    }
  }
  return std::nullopt;
}

}  // namespace korvex

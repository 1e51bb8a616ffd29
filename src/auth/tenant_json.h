// The JSON form of tenants, shared by tenants.json and the tenant endpoints: decoding with keys
// matched without regard to case (unknown keys ignored, null leaving a field empty) and the one
// written form: "id", "name", "admins" (null when empty), then "members", "databases" and
// "description" when not empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "auth/tenant_store.h"
#include "base/error.h"
#include "base/json_writer.h"

namespace korvex {

// One tenant object; JSON null gives an empty tenant.
Result<Tenant> decodeTenant(const boost::json::value& v);
void writeTenant(JsonWriter& jw, const Tenant& t);

// The contents of tenants.json: {"tenants": [...]}; null (the document or the list) is no tenant.
Result<std::vector<Tenant>> decodeTenantsFile(std::string_view text);
// Indented by two spaces, as state files are.
std::string encodeTenantsFile(const std::vector<Tenant>& tenants);

}  // namespace korvex

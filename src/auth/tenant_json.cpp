/*
 * Converts tenants between boost::json values and JsonWriter output. decodeTenantsFile parses the
 * text, picks the "tenants" member and hands each item to decodeTenant, which sends each known key
 * to decodeTenantText or decodeTenantNames. encodeTenantsFile writes the list back through
 * writeTenant. Decoding stops at the first bad field and names that field and the expected type.
 */
#include "auth/tenant_json.h"

#include "base/json_read.h"
#include "base/text/ascii.h"

namespace korvex {
namespace {

// Example: a number under "name" yields "json: cannot unmarshal <kind> into tenant field name of
// type string", with the kind taken from jsonKindName.
Status tenantTypeError(const boost::json::value& v, std::string_view field, std::string_view type) {
  return fail(errorf("json: cannot unmarshal {} into tenant field {} of type {}", jsonKindName(v), field, type));
}

// Null leaves `out` untouched, so the field keeps its default empty value.
Status decodeTenantText(const boost::json::value& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return tenantTypeError(v, field, "string");
  out.assign(v.get_string().data(), v.get_string().size());
  return {};
}

Status decodeTenantNames(const boost::json::value& v, std::string_view field, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return tenantTypeError(v, field, "[]string");
  // A list replaces whatever was decoded before; a null item inside it becomes an empty name.
  out.clear();
  for (const boost::json::value& item : v.get_array()) {
    std::string name;
    KVX_TRY(decodeTenantText(item, field, name));
    out.push_back(std::move(name));
  }
  return {};
}

void writeTenantNames(JsonWriter& jw, const std::vector<std::string>& names) {
  jw.beginArray();
  for (const std::string& name : names) jw.string(name);
  jw.endArray();
}

}  // namespace

Result<Tenant> decodeTenant(const boost::json::value& v) {
  Tenant t;
  if (v.is_null()) return t;
  if (!v.is_object()) return fail(errorf("json: cannot unmarshal {} into a tenant", jsonKindName(v)));
  // Two keys that differ only in case both match, and the later one wins.
  for (const auto& member : v.get_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& value = member.value();
    if (equalFoldAscii(key, "id")) {
      KVX_TRY(decodeTenantText(value, "id", t.ID));
    } else if (equalFoldAscii(key, "name")) {
      KVX_TRY(decodeTenantText(value, "name", t.Name));
    } else if (equalFoldAscii(key, "admins")) {
      KVX_TRY(decodeTenantNames(value, "admins", t.Admins));
    } else if (equalFoldAscii(key, "members")) {
      KVX_TRY(decodeTenantNames(value, "members", t.Members));
    } else if (equalFoldAscii(key, "databases")) {
      KVX_TRY(decodeTenantNames(value, "databases", t.Databases));
    } else if (equalFoldAscii(key, "description")) {
      KVX_TRY(decodeTenantText(value, "description", t.Description));
    }
  }
  return t;
}

void writeTenant(JsonWriter& jw, const Tenant& t) {
  jw.beginObject();
  jw.key("id");
  jw.string(t.ID);
  jw.key("name");
  jw.string(t.Name);
  jw.key("admins");
  if (t.Admins.empty()) {
    jw.null();
  } else {
    writeTenantNames(jw, t.Admins);
  }
  if (!t.Members.empty()) {
    jw.key("members");
    writeTenantNames(jw, t.Members);
  }
  if (!t.Databases.empty()) {
    jw.key("databases");
    writeTenantNames(jw, t.Databases);
  }
  if (!t.Description.empty()) {
    jw.key("description");
    jw.string(t.Description);
  }
  jw.endObject();
}

Result<std::vector<Tenant>> decodeTenantsFile(std::string_view text) {
  KVX_ASSIGN(boost::json::value doc, parseJson(text));
  std::vector<Tenant> tenants;
  // An empty object, or a document without a "tenants" key, also yields no tenant.
  if (doc.is_null()) return tenants;
  if (!doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the tenants file", jsonKindName(doc)));
  for (const auto& member : doc.get_object()) {
    if (!equalFoldAscii(std::string_view(member.key().data(), member.key().size()), "tenants")) continue;
    const boost::json::value& list = member.value();
    // A null list is skipped without clearing, so items from an earlier "tenants" key in another
    // case are kept; a later array replaces them.
    if (list.is_null()) continue;
    if (!list.is_array()) {
      return fail(errorf("json: cannot unmarshal {} into the tenants file field tenants of type []Tenant",
                         jsonKindName(list)));
    }
    tenants.clear();
    for (const boost::json::value& item : list.get_array()) {
      // One bad tenant fails the whole file; no partial list is returned.
      KVX_ASSIGN(Tenant t, decodeTenant(item));
      tenants.push_back(std::move(t));
    }
  }
  return tenants;
}

std::string encodeTenantsFile(const std::vector<Tenant>& tenants) {
  std::string out;
  JsonWriter jw(out, JsonStyle{.indent = true});
  jw.beginObject();
  jw.key("tenants");
  jw.beginArray();
  for (const Tenant& t : tenants) writeTenant(jw, t);
  jw.endArray();
  jw.endObject();
  return out;
}

}  // namespace korvex

/*
 * Wraps libzip over an in-memory buffer. open builds a name-to-index map of all members once, and
 * read unpacks one member by index, charging its bytes against a per-member limit and a running
 * total kept in the object. The Archive holder discards the libzip handle without writing whenever
 * ZipMembers is destroyed, including after a failed open.
 */
#include "transfer/zip_members.h"

#include <zip.h>

#include <fmt/format.h>

namespace korvex {

struct ZipMembers::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

ZipMembers::~ZipMembers() = default;

Result<std::unique_ptr<ZipMembers>> ZipMembers::open(std::string_view data, ZipLimits limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 tells libzip not to free the buffer, which is why data must outlive the object.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (source == nullptr) {
    Error e(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(e);
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    // On an open failure the source is still owned here and must be freed; on success the zip
    // handle owns it.
    zip_source_free(source);
    Error e(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(e);
  }
  zip_error_fini(&error);
  std::unique_ptr<ZipMembers> members(new ZipMembers());
  members->archive_ = std::make_unique<Archive>();
  members->archive_->zip = zip;
  members->limits_ = limits;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  // A negative count from libzip also fails here; dropping members then discards the archive.
  if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) {
    return fail(Error(fmt::format("archive lists {} members, more than the {} allowed", count, limits.maxEntries)));
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) continue;
    std::string_view n(name);
    if (n.starts_with('/')) n.remove_prefix(1);
    members->index_[std::string(n)] = static_cast<uint64_t>(i);
  }
  return members;
}

Result<std::optional<std::string>> ZipMembers::read(std::string_view name) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return std::nullopt;
  zip_file_t* file = zip_fopen_index(archive_->zip, it->second, 0);
  if (file == nullptr) return std::nullopt;
  // The size the archive declares may lie, so the bytes are counted as they come.
  const uint64_t cap = std::min(limits_.maxMemberBytes, limits_.maxTotalBytes - totalRead_);
  std::string out;
  zip_stat_t st;
  // The declared size only sizes the reservation, and only when it fits within cap.
  if (zip_stat_index(archive_->zip, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size <= cap) {
    out.reserve(st.size);
  }
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf, sizeof buf);
    if (n < 0) {
      zip_fclose(file);
      // A read error reports the member as unreadable, not as an error.
      return std::nullopt;
    }
    if (n == 0) break;
    if (out.size() + static_cast<uint64_t>(n) > cap) {
      zip_fclose(file);
      return fail(Error(fmt::format("member \"{}\" unpacks to more than {} bytes", name, cap)));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(file);
  // Only members read in full count toward the total.
  totalRead_ += out.size();
  return std::optional<std::string>(std::move(out));
}

}  // namespace korvex

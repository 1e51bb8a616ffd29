// What the backup endpoints read from a request: the backup settings (a JSON body or a form) and
// the clean-up limits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http/forms.h"
#include "service/backup.h"

namespace korvex {

// The settings from a JSON object; keys match without regard to case, unknown keys are ignored,
// null leaves a field as it is. A value of the wrong type, or a body that is not one JSON value,
// is an error ("EOF" for an empty body).
Result<BackupConfig> decodeBackupConfigJson(std::string_view body);

// The settings from form fields of the same names; the form cannot name an object key.
// "compress" is true only for the exact text "true"; "sftp_port" is 0 unless it reads as a
// decimal integer; "compress_level" is taken only when it does.
BackupConfig backupConfigFromForm(const FormValues& form);

struct CleanupRequest {
  std::string dir;
  int64_t keepLast = 0;
  int64_t maxAgeDays = 0;
};
// The clean-up limits from a JSON object ("dir", "keep_last", "max_age_days"); a body that cannot
// be decoded gives the zero values.
CleanupRequest decodeCleanupRequest(std::string_view body);

}  // namespace korvex

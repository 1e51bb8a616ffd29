#include "engine/database.h"

#include "base/log.h"

namespace korvex {

Database::Database(std::string path, std::unique_ptr<Pager> pager, std::unique_ptr<Wal> wal, FileLock lock)
    : path_(std::move(path)),
      pager_(std::move(pager)),
      wal_(std::move(wal)),
      fileLock_(std::move(lock)),
      catalog_(*pager_, wal_.get(), closed_),
      sequences_(catalog_, *pager_),
      transactions_(*this, *pager_, catalog_),
      constraints_(*this, catalog_, transactions_),
      embeddings_(*this),
      checkpointer_(path_, *pager_, wal_.get(), catalog_, closed_) {}

Database::~Database() {
  // The periodic tasks and the pager's background checkpoint both call back into the components:
  // they end before any component goes.
  checkpointer_.stopAll();
  if (pager_) pager_->WaitCheckpointTask();
}

namespace {

Result<FileLock> acquireDatabaseLock(const std::string& path) {
  std::string lockPath = path + ".lock";
  auto lock = FileLock::Acquire(lockPath);
  if (lock) return lock;
  if (lock.error().is(Code::FileLocked)) {
    Error locked = engineError(Code::FileLocked);
    return fail(locked.wrappedAs(fmt::format(
        "{}: {} (another process or another handle in this process has it open; Korvex requires exactly one "
        "open handle per database file — share the {} instance instead of opening the file again)",
        locked.message(), path, Database::kObjectName)));
  }
  return fail(lock.error().wrappedAs(fmt::format("lock {}: {}", lockPath, lock.error().message())));
}

}  // namespace

Result<std::unique_ptr<Database>> Database::OpenDatabase(const std::string& path, Vfs& vfs) {
  KVX_ASSIGN(std::unique_ptr<Pager> pager, Pager::Open(path, vfs));
  auto lock = acquireDatabaseLock(path);
  // On a failed open the files are closed without a word: the open's own error is the one to tell.
  if (!lock) {
    (void)pager->Close();
    return fail(lock.error());
  }
  auto wal = Wal::Open(path + ".wal", vfs);
  if (!wal) {
    (void)lock->Release();
    (void)pager->Close();
    return fail(wal.error());
  }
  auto undoOpen = [&] {
    (void)(*wal)->Close();
    (void)lock->Release();
    (void)pager->Close();
  };
  if (auto recovered = (*wal)->Recover(*pager); !recovered) {
    undoOpen();
    return fail(wrap("WAL recovery", recovered.error()));
  }
  if (auto reset = (*wal)->Reset(); !reset) {
    undoOpen();
    return fail(reset.error());
  }
  pager->AttachWal(wal->get());

  std::unique_ptr<Database> db(new Database(path, std::move(pager), std::move(*wal), std::move(*lock)));
  auto closeFiles = [&] {
    (void)db->wal_->Close();
    (void)db->fileLock_->Release();
    db->fileLock_.reset();
    (void)db->pager_->Close();
    db->closed_ = true;
  };
  if (db->pager_->TotalPages() != 0) {
    // Nobody else can reach the database yet; the lock is what loading requires of its caller.
    std::unique_lock catalog(db->catalog_.mutex());
    if (auto loaded = db->catalog_.loadCatalogFrom(true); !loaded) {
      catalog.unlock();
      closeFiles();
      return fail(wrap("load catalog", loaded.error()));
    }
  } else {
    // A new file: page 1 becomes the empty catalog. A failure here leaves a header-only file,
    // which the next open treats as new again, so it does not fail the open.
    if (auto page = db->pager_->AllocPage(); page) {
      (*page->second)[0] = uint8_t(PageKind::Catalog);
      if (db->pager_->WritePage(page->first, page->second)) (void)db->pager_->Flush();
    }
  }
  db->catalog_.RebuildReferencedParents();
  Database* raw = db.get();
  db->pager_->SetCheckpointThreshold(kWalCheckpointThreshold);
  db->pager_->SetCheckpointCallback([raw] { return raw->checkpointer_.Checkpoint(); });
  return db;
}

void Database::SetSyncMode(SyncMode mode) {
  if (wal_) wal_->SetSyncMode(mode);
}

SyncMode Database::GetSyncMode() { return wal_ ? wal_->GetSyncMode() : kSyncFull; }

Status Database::Close() {
  // An open explicit transaction is rolled back while the row operations still work.
  if (!closed_.load() && transactions_.InTx()) {
    if (auto rolledBack = transactions_.RollbackTx(); !rolledBack) {
      logging::warn("rollback of open transaction at Close failed", {{"db", path_}, {"error", rolledBack.error().message()}});
    }
  }
  if (closed_.exchange(true)) return {};
  pager_->SetCheckpointThreshold(0);
  pager_->SetCheckpointCallback(nullptr);

  Catalog::AllLocks locks = catalog_.lockEverything();
  // Nothing written since the open: the file holds the catalog as it is in memory and the log is
  // as empty as the open left it, so closing needs neither a write nor a sync.
  const bool written = pager_->WrittenSinceOpen();
  if (written) {
    if (auto saved = catalog_.saveCatalog(); !saved) return fail(wrap("close: save catalog", saved.error()));
  }
  if (wal_) {
    if (written) {
      if (auto reset = wal_->Reset(); !reset) return fail(wrap("close: wal reset", reset.error()));
    }
    if (auto closedLog = wal_->Close(); !closedLog) return fail(wrap("close: wal close", closedLog.error()));
  }
  Status result = pager_->Close();
  if (fileLock_) {
    (void)fileLock_->Release();
    fileLock_.reset();
  }
  return result;
}

}  // namespace korvex

#include "store/sqlite_registry.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/ascii.h"
#include "platform/paths.h"

namespace tandemir::store {

namespace {

// Stamped into the database header, so that a SQLite file of another program is recognised and
// never touched. "Tndr" in ASCII.
constexpr int kApplicationId = 0x546E6472;
constexpr int kSchemaVersion = 1;

// Names and data are stored as BLOBs so that bytes that are not UTF-8 (Windows-1251 texts) come
// back exactly as written. `folded` is the name with A-Z folded to a-z: the key for uniqueness,
// look-up and the order of subkeys. `seq` keeps the order in which values were first written.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys (
  id INTEGER PRIMARY KEY,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  folded BLOB NOT NULL,
  UNIQUE (parent, folded)
);
CREATE TABLE key_values (
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  folded BLOB NOT NULL,
  seq INTEGER NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (key, folded)
) WITHOUT ROWID;
CREATE INDEX key_values_by_seq ON key_values (key, seq);
)sql";

// SQLite treats NULL parents as distinct, so UNIQUE (parent, folded) does not stop a second row
// for a root. VerifyOrCreate keeps the roots single by inserting them once, under the write lock.
constexpr const char* kInsertRoot = "INSERT INTO keys (parent, name, folded) VALUES (NULL, ?1, ?2)";
constexpr const char* kFindRoot = "SELECT id FROM keys WHERE parent IS NULL AND folded = ?1";
constexpr const char* kFindChild = "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2";
constexpr const char* kInsertChild = "INSERT INTO keys (parent, name, folded) VALUES (?1, ?2, ?3)";
constexpr const char* kListChildren = "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded";
constexpr const char* kListValues = "SELECT name FROM key_values WHERE key = ?1 ORDER BY seq";
constexpr const char* kReadValue =
    "SELECT type, data FROM key_values WHERE key = ?1 AND folded = ?2";
// A new name gets the highest seq of its key plus one, starting at 1. On a conflict only type and
// data change: with "a" at 1 and "b" at 2, writing "A" updates the first row, which keeps its
// place and its spelling "a".
constexpr const char* kWriteValue = R"sql(
INSERT INTO key_values (key, name, folded, seq, type, data)
VALUES (?1, ?2, ?3, (SELECT coalesce(max(seq), 0) + 1 FROM key_values WHERE key = ?1), ?4, ?5)
ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data
)sql";
constexpr const char* kDeleteValue = "DELETE FROM key_values WHERE key = ?1 AND folded = ?2";
// Collects the ids from the key downwards. The recursion ends because CreateKey hangs new rows
// below existing ones, so the parents form no circle.
constexpr const char* kDeleteSubtreeValues = R"sql(
WITH RECURSIVE subtree (id) AS (
  SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN subtree ON keys.parent = subtree.id)
DELETE FROM key_values WHERE key IN subtree
)sql";
constexpr const char* kDeleteSubtreeKeys = R"sql(
WITH RECURSIVE subtree (id) AS (
  SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN subtree ON keys.parent = subtree.id)
DELETE FROM keys WHERE id IN subtree
)sql";

// Creates the folders of `file` that are missing, readable by the owner only.
void MakeParentFolders(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  if (const auto error = platform::MakePrivateFolders(file.substr(0, slash))) {
    throw RegistryError("Cannot create the folder " + error->folder + " for the registry file " +
                        file + ": " + error->reason);
  }
}

}  // namespace

class SqliteRegistry::Impl {
 public:
  Impl(const std::string& file, const Options& options) : file_(file) {
    if (!options.read_only) MakeParentFolders(file);
    int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (!options.read_only && platform::NothingAt(file)) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string reason = db_ != nullptr ? Reason() : sqlite3_errstr(rc);
      Close();
      throw RegistryError("Cannot open the registry file " + file + ": " + reason);
    }
    try {
      sqlite3_extended_result_codes(db_, 1);
      sqlite3_busy_timeout(db_, options.busy_timeout_ms);
      // Stated here so that the durability of the file is never traded for speed: a sync of
      // every commit, and (once the file is known to be ours) a rollback journal.
      Exec("PRAGMA synchronous = FULL");
      Exec("PRAGMA foreign_keys = ON");
      VerifyOrCreate(options.read_only);
      Exec("PRAGMA journal_mode = DELETE");
      for (const Root root : {Root::kLocalMachine, Root::kCurrentUser}) {
        Query q = Prepare(kFindRoot);
        q.Bind(1, base::AsciiFold(RootName(root)));
        if (!q.Step()) Fail("the root " + std::string(RootName(root)) + " is missing");
        roots_[static_cast<int>(root)] = q.Int(0);
      }
    } catch (...) {
      Close();
      throw;
    }
  }

  ~Impl() { Close(); }

  // Runs `work` in a transaction, or in a savepoint when one is already open, so that a nested
  // failure undoes only its own part. `write` takes the write lock at once: a transaction that
  // reads first and then tries to take it could find another writer in the way.
  template <typename Work>
  void Transaction(bool write, Work&& work) {
    if (depth_ > 0) {
      Exec("SAVEPOINT nested");
      ++depth_;
      try {
        work();
      } catch (...) {
        --depth_;
        // Some errors make SQLite roll back the whole transaction by itself. The savepoint is then
        // gone and there is nothing left to undo. Savepoints may share one name, because SQLite
        // takes the innermost.
        if (!sqlite3_get_autocommit(db_)) {
          sqlite3_exec(db_, "ROLLBACK TO nested; RELEASE nested", nullptr, nullptr, nullptr);
        }
        throw;
      }
      --depth_;
      Exec("RELEASE nested");
      return;
    }
    // A file opened for reading cannot give the write lock, so it gets a plain BEGIN, and work
    // that only reads can still run. A nested call does not come here and keeps the lock that the
    // outermost one took.
    Exec(write && !sqlite3_db_readonly(db_, "main") ? "BEGIN IMMEDIATE" : "BEGIN");
    ++depth_;
    try {
      work();
      // The commit is inside the try because it can fail too, for example when the file is busy,
      // and may leave the transaction open for the handler to roll back.
      Exec("COMMIT");
    } catch (...) {
      --depth_;
      // A failed statement may already have ended the transaction.
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    --depth_;
  }

  // The key's id, or nullopt when it does not exist.
  std::optional<sqlite3_int64> FindKey(Root root, std::string_view path) {
    const auto levels = SplitKeyPath(path);
    if (!levels) return std::nullopt;
    sqlite3_int64 id = roots_[static_cast<int>(root)];
    for (const std::string_view level : *levels) {
      Query q = Prepare(kFindChild);
      q.Bind(1, id);
      q.Bind(2, base::AsciiFold(level));
      if (!q.Step()) return std::nullopt;
      id = q.Int(0);
    }
    return id;
  }

  sqlite3_int64 CreateKey(Root root, std::string_view path) {
    const auto levels = SplitKeyPath(path);
    if (!levels) Fail("invalid key path " + KeyText(root, path));
    sqlite3_int64 id = roots_[static_cast<int>(root)];
    for (const std::string_view level : *levels) {
      const std::string folded = base::AsciiFold(level);
      Query find = Prepare(kFindChild);
      find.Bind(1, id);
      find.Bind(2, folded);
      if (find.Step()) {
        id = find.Int(0);
        continue;
      }
      Query insert = Prepare(kInsertChild);
      insert.Bind(1, id);
      insert.Bind(2, level);
      insert.Bind(3, folded);
      insert.Step();
      id = sqlite3_last_insert_rowid(db_);
    }
    return id;
  }

  void DeleteKey(Root root, std::string_view path) {
    const auto levels = SplitKeyPath(path);
    // A path with an empty level could otherwise be taken for its parent; a root stays.
    if (!levels || levels->empty()) Fail("refused to delete the key " + KeyText(root, path));
    const auto id = FindKey(root, path);
    if (!id) return;
    // The values go first, because both statements find the subtree by walking the keys table.
    // Once the keys are gone, the walk would find nothing below the starting id.
    for (const char* sql : {kDeleteSubtreeValues, kDeleteSubtreeKeys}) {
      Query q = Prepare(sql);
      q.Bind(1, *id);
      q.Step();
    }
  }

  // The statement must take the key's id as its one parameter and give the name in its first
  // column; the order is the statement's own.
  std::vector<std::string> Names(const char* sql, sqlite3_int64 key) {
    std::vector<std::string> names;
    Query q = Prepare(sql);
    q.Bind(1, key);
    while (q.Step()) names.push_back(q.Bytes(0));
    return names;
  }

  std::optional<Value> ReadValue(sqlite3_int64 key, std::string_view name) {
    Query q = Prepare(kReadValue);
    q.Bind(1, key);
    q.Bind(2, base::AsciiFold(name));
    if (!q.Step()) return std::nullopt;
    return Value{static_cast<ValueType>(q.Int(0)), q.Bytes(1)};
  }

  void WriteValue(sqlite3_int64 key, std::string_view name, const Value& value) {
    Query q = Prepare(kWriteValue);
    q.Bind(1, key);
    q.Bind(2, name);
    q.Bind(3, base::AsciiFold(name));
    q.Bind(4, static_cast<sqlite3_int64>(value.type));
    q.Bind(5, value.data);
    q.Step();
  }

  void DeleteValue(sqlite3_int64 key, std::string_view name) {
    Query q = Prepare(kDeleteValue);
    q.Bind(1, key);
    q.Bind(2, base::AsciiFold(name));
    q.Step();
  }

  // SQLite's own text ("database or disk is full", "attempt to write a readonly database"); for
  // a file that could not be opened, read or written, the system's reason too, as SQLite's text
  // alone ("disk I/O error", "unable to open database file") does not say what went wrong.
  std::string Reason() const {
    std::string reason = sqlite3_errmsg(db_);
    const int code = sqlite3_errcode(db_) & 0xFF;
    const int error = sqlite3_system_errno(db_);
    if ((code == SQLITE_CANTOPEN || code == SQLITE_IOERR) && error != 0) {
      reason += " (" + std::string(std::strerror(error)) + ")";
    }
    return reason;
  }

  [[noreturn]] void Fail(const std::string& what) const {
    throw RegistryError("Registry file " + file_ + ": " + what);
  }

  static std::string KeyText(Root root, std::string_view path) {
    return std::string(RootName(root)) + "\\" + std::string(path);
  }

 private:
  // A cached prepared statement, reset and unbound when the query goes out of scope.
  class Query {
   public:
    // Holds a statement that the cache owns, so the destructor resets it and does not finalize it.
    // Queries made inside a transaction's work are thus reset before its COMMIT, and no open read
    // outlives it.
    Query(Impl& impl, sqlite3_stmt* stmt) : impl_(impl), stmt_(stmt) {}
    ~Query() {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    // A copy would reset the shared statement while the other one still reads from it. Prepare can
    // return a Query all the same, as the result is built in place.
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void Bind(int index, sqlite3_int64 number) { Check(sqlite3_bind_int64(stmt_, index, number)); }
    void Bind(int index, std::string_view bytes) {
      // A null pointer would bind NULL instead of an empty BLOB.
      Check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(),
                              static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    }
    // True while there is a row.
    bool Step() {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      impl_.Fail(impl_.Reason());
    }
    sqlite3_int64 Int(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) { return Bytes(column); }
    std::string Bytes(int column) {
      const void* data = sqlite3_column_blob(stmt_, column);
      const int size = sqlite3_column_bytes(stmt_, column);
      return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
    }

   private:
    void Check(int rc) {
      if (rc != SQLITE_OK) impl_.Fail(impl_.Reason());
    }
    Impl& impl_;
    sqlite3_stmt* stmt_;
  };

  Query Prepare(const char* sql) {
    sqlite3_stmt*& stmt = statements_[sql];
    if (stmt == nullptr &&
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      Fail(Reason());
    }
    return Query(*this, stmt);
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(Reason());
  }

  // Reads the header stamp without writing anything, and lays out the schema only in a database
  // that is empty. Everything else that is not ours is refused and left as it is.
  void VerifyOrCreate(bool read_only) {
    enum class Kind { kOurs, kEmpty } kind = Kind::kOurs;
    auto inspect = [&] {
      Query stamp = Prepare(
          "SELECT (SELECT application_id FROM pragma_application_id),"
          " (SELECT user_version FROM pragma_user_version),"
          " (SELECT count(*) FROM sqlite_schema)");
      if (!stamp.Step()) Fail("cannot read the header");
      const sqlite3_int64 application_id = stamp.Int(0);
      const sqlite3_int64 version = stamp.Int(1);
      const sqlite3_int64 objects = stamp.Int(2);
      if (application_id == 0 && version == 0 && objects == 0) {
        kind = Kind::kEmpty;
      } else if (application_id != kApplicationId) {
        throw RegistryError("The file " + file_ + " is not a Tandemir registry");
      } else if (version > kSchemaVersion) {
        throw RegistryError("The registry file " + file_ +
                            " was written by a newer version of Tandemir");
      } else if (version != kSchemaVersion) {
        throw RegistryError("The registry file " + file_ + " has an unknown layout");
      } else {
        kind = Kind::kOurs;
      }
    };
    Transaction(false, [&] {
      inspect();
      if (kind == Kind::kOurs) {
        Query check = Prepare("PRAGMA quick_check(1)");
        const std::string result = check.Step() ? check.Text(0) : std::string("no result");
        if (result != "ok") Fail("the file is damaged: " + result);
      }
    });
    if (kind == Kind::kOurs) return;
    if (read_only) throw RegistryError("The registry file " + file_ + " is empty");
    // Another process may be creating the schema at this moment: look again under the lock.
    Transaction(true, [&] {
      inspect();
      if (kind == Kind::kOurs) return;
      Exec(kSchema);
      for (const Root root : {Root::kLocalMachine, Root::kCurrentUser}) {
        Query q = Prepare(kInsertRoot);
        q.Bind(1, RootName(root));
        q.Bind(2, base::AsciiFold(RootName(root)));
        q.Step();
      }
      Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
      Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    });
  }

  void Close() {
    // Statements go before the connection, since sqlite3_close_v2 would keep it alive for as long
    // as one of them remained.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  std::string file_;
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  // The ids of the root rows, indexed by the numeric value of Root; a further root needs a larger
  // array and a row made in VerifyOrCreate.
  sqlite3_int64 roots_[2] = {0, 0};
  // How many Transaction calls are under way; above 0 a new one becomes a savepoint.
  int depth_ = 0;
};

SqliteRegistry::SqliteRegistry(const std::string& file) : SqliteRegistry(file, Options{}) {}

SqliteRegistry::SqliteRegistry(const std::string& file, const Options& options)
    : file_(file), impl_(std::make_unique<Impl>(file, options)) {}

// Defined here, where Impl is complete, because the unique_ptr has to delete it.
SqliteRegistry::~SqliteRegistry() = default;

void SqliteRegistry::CreateKey(Root root, std::string_view path) {
  impl_->Transaction(true, [&] { impl_->CreateKey(root, path); });
}

bool SqliteRegistry::KeyExists(Root root, std::string_view path) {
  bool exists = false;
  // Even a look-up gets a transaction, so that the queries for the levels of the path see one
  // state of the file while other processes write.
  impl_->Transaction(false, [&] { exists = impl_->FindKey(root, path).has_value(); });
  return exists;
}

void SqliteRegistry::DeleteKey(Root root, std::string_view path) {
  impl_->Transaction(true, [&] { impl_->DeleteKey(root, path); });
}

std::vector<std::string> SqliteRegistry::SubKeys(Root root, std::string_view path) {
  std::vector<std::string> names;
  impl_->Transaction(false, [&] {
    if (const auto key = impl_->FindKey(root, path)) names = impl_->Names(kListChildren, *key);
  });
  return names;
}

std::vector<std::string> SqliteRegistry::ValueNames(Root root, std::string_view path) {
  std::vector<std::string> names;
  impl_->Transaction(false, [&] {
    if (const auto key = impl_->FindKey(root, path)) names = impl_->Names(kListValues, *key);
  });
  return names;
}

std::optional<Value> SqliteRegistry::ReadValue(Root root, std::string_view path,
                                               std::string_view name) {
  std::optional<Value> value;
  impl_->Transaction(false, [&] {
    if (const auto key = impl_->FindKey(root, path)) value = impl_->ReadValue(*key, name);
  });
  return value;
}

void SqliteRegistry::WriteValue(Root root, std::string_view path, std::string_view name,
                                const Value& value) {
  impl_->Transaction(true, [&] {
    // The look-up and the write share the transaction that already holds the write lock, so no
    // other process can delete the key in between.
    const auto key = impl_->FindKey(root, path);
    if (!key) impl_->Fail("the key " + Impl::KeyText(root, path) + " does not exist");
    impl_->WriteValue(*key, name, value);
  });
}

void SqliteRegistry::DeleteValue(Root root, std::string_view path, std::string_view name) {
  impl_->Transaction(true, [&] {
    if (const auto key = impl_->FindKey(root, path)) impl_->DeleteValue(*key, name);
  });
}

void SqliteRegistry::Atomically(const std::function<void()>& work) {
  // The methods above may be called from work: they find a transaction open and nest in it as
  // savepoints, so one that fails and is caught loses its own writes and leaves the earlier ones.
  impl_->Transaction(true, work);
}

std::string DefaultRegistryFile() {
  if (std::string file = platform::EnvironmentVariable("TANDEMIR_REGISTRY"); !file.empty()) {
    return file;
  }
  return platform::ConfigDir() + "/tandemir/registry.db";
}

}  // namespace tandemir::store

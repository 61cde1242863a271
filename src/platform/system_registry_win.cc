#include "platform/system_registry.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "platform/wide_win.h"

namespace tandemir::platform {

namespace {

HKEY RootHandle(SystemRoot root) {
  return root == SystemRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The 32-bit view is chosen by a flag in the access mask of each open, not by the handle alone,
// which is why SystemKey stores it and passes it here again for subkeys.
REGSAM Access(bool write, bool view_32bit) {
  return (write ? KEY_ALL_ACCESS : KEY_READ) | (view_32bit ? KEY_WOW64_32KEY : 0);
}

// Decides in both Read and Write whether data is converted, so the two must share it: a type
// converted in one direction only would not come back as it was written.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A name for the W calls; false when UTF-16 cannot carry it exactly (a NUL would end it early).
bool WideName(std::string_view utf8, std::wstring& wide) {
  // An empty name passes, because it has a meaning: as a path it is the key itself, as a value
  // name the key's default value.
  if (!utf8.empty() && !ExactlyWide(utf8)) return false;
  wide = Wide(utf8);
  return true;
}

// String data with NULs inside (REG_MULTI_SZ, or damage) converts piece by piece.
bool WideData(std::string_view utf8, std::wstring& wide) {
  // ExactlyWide refuses a NUL, so the text is cut at each one and the NULs are put back by hand.
  // "a\0b" is checked as "a" and "b" and gives three UTF-16 units; a NUL at the end leaves an
  // empty last piece, which adds nothing.
  wide.clear();
  while (true) {
    const std::size_t nul = utf8.find('\0');
    const std::string_view piece = utf8.substr(0, nul);
    if (!piece.empty() && !ExactlyWide(piece)) return false;
    wide += Wide(piece);
    if (nul == std::string_view::npos) return true;
    wide.push_back(L'\0');
    utf8.remove_prefix(nul + 1);
  }
}

// Lists value names or subkey names by index until the system reports no more items, which counts
// as success. `names` is emptied first, and after an error part way it keeps the names read so
// far.
long Enumerate(HKEY key, bool values, std::vector<std::string>& names) {
  names.clear();
  DWORD subkeys = 0, max_subkey = 0, count = 0, max_value = 0;
  LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr, &count,
                             &max_value, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The reported maximum is in characters and leaves out the terminating NUL, which the
  // enumeration calls need room for.
  std::wstring buffer((values ? max_value : max_subkey) + 2, L'\0');
  for (DWORD i = 0;; ++i) {
    // The call overwrites `length` with the length of the name it found, so the full capacity has
    // to be set again on each round.
    DWORD length = static_cast<DWORD>(buffer.size());
    rc = values ? RegEnumValueW(key, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr)
                : RegEnumKeyExW(key, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc == ERROR_MORE_DATA) {
      // Another process added a longer name meanwhile.
      buffer.resize(buffer.size() * 2 + 256);
      // Cancels the loop's increment so that the same index is read again. At index 0 the unsigned
      // counter wraps round and the increment brings it back to 0.
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    names.push_back(Utf8(std::wstring_view(buffer.data(), length)));
  }
}

}  // namespace

SystemKey::~SystemKey() {
  if (handle_ != nullptr) RegCloseKey(static_cast<HKEY>(handle_));
}

// The source is left with a null handle, so its destructor closes nothing and the key has one
// owner.
SystemKey::SystemKey(SystemKey&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), view_32bit_(other.view_32bit_) {}

SystemKey& SystemKey::operator=(SystemKey&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before the new one is taken over, since nothing else would
    // close it; the self-check keeps a key from closing its own handle and then keeping it.
    if (handle_ != nullptr) RegCloseKey(static_cast<HKEY>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    view_32bit_ = other.view_32bit_;
  }
  return *this;
}

long SystemKey::Open(SystemRoot root, std::string_view path, const SystemKeyOptions& options,
                     SystemKey& key) {
  std::wstring wide;
  if (!WideName(path, wide)) return kSystemNoTranslation;
  HKEY handle = nullptr;
  const LONG rc = RegOpenKeyExW(RootHandle(root), wide.c_str(), 0,
                                Access(options.write, options.view_32bit), &handle);
  if (rc != ERROR_SUCCESS) return rc;
  // Reached only after the open succeeded: a failure leaves the caller's `key` as it was, and here
  // the assignment closes the handle it held.
  key = SystemKey();
  key.handle_ = handle;
  key.view_32bit_ = options.view_32bit;
  return kSystemOk;
}

// Opens the key when it exists already, and asks for full access whatever options.write says. The
// key is non-volatile, so it survives a restart of the system.
long SystemKey::Create(SystemRoot root, std::string_view path, const SystemKeyOptions& options,
                       SystemKey& key, bool* created) {
  std::wstring wide;
  if (!WideName(path, wide)) return kSystemNoTranslation;
  HKEY handle = nullptr;
  DWORD disposition = 0;
  const LONG rc =
      RegCreateKeyExW(RootHandle(root), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      Access(true, options.view_32bit), nullptr, &handle, &disposition);
  if (rc != ERROR_SUCCESS) return rc;
  key = SystemKey();
  key.handle_ = handle;
  key.view_32bit_ = options.view_32bit;
  // The disposition tells a new key from one that was there before; on failure `created` is not
  // touched.
  if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  return kSystemOk;
}

// Works like Open, with this key's handle in place of a root. The handle must be open with a right
// that allows the lookup, and the new key owns a handle of its own, so closing the parent does not
// close it.
long SystemKey::OpenSub(std::string_view path, bool write, SystemKey& key) const {
  std::wstring wide;
  if (!WideName(path, wide)) return kSystemNoTranslation;
  HKEY handle = nullptr;
  const LONG rc = RegOpenKeyExW(static_cast<HKEY>(handle_), wide.c_str(), 0,
                                Access(write, view_32bit_), &handle);
  if (rc != ERROR_SUCCESS) return rc;
  key = SystemKey();
  key.handle_ = handle;
  key.view_32bit_ = view_32bit_;
  return kSystemOk;
}

long SystemKey::CreateSub(std::string_view path, SystemKey& key, bool* created) const {
  std::wstring wide;
  if (!WideName(path, wide)) return kSystemNoTranslation;
  HKEY handle = nullptr;
  DWORD disposition = 0;
  const LONG rc =
      RegCreateKeyExW(static_cast<HKEY>(handle_), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      Access(true, view_32bit_), nullptr, &handle, &disposition);
  if (rc != ERROR_SUCCESS) return rc;
  key = SystemKey();
  key.handle_ = handle;
  key.view_32bit_ = view_32bit_;
  if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  return kSystemOk;
}

long SystemKey::SubKeyNames(std::vector<std::string>& names) const {
  return Enumerate(static_cast<HKEY>(handle_), false, names);
}

long SystemKey::ValueNames(std::vector<std::string>& names) const {
  return Enumerate(static_cast<HKEY>(handle_), true, names);
}

// Asks for type and data in one call and repeats it with a larger buffer when the data does not
// fit. `value` is changed only after the read succeeded.
long SystemKey::Read(std::string_view name, SystemValue& value) const {
  std::wstring wide;
  if (!WideName(name, wide)) return kSystemNoTranslation;
  const HKEY key = static_cast<HKEY>(handle_);
  // Most values fit the first buffer, and take one call; the value may grow between calls.
  std::string bytes(512, '\0');
  DWORD type = 0;
  while (true) {
    // Capacity in bytes on the way in, size of the data on the way out, also when the call reports
    // that there is more. A value of 600 bytes fails with the first 512, the buffer grows to 602,
    // and the second call sets `size` to 600.
    DWORD size = static_cast<DWORD>(bytes.size());
    const LONG rc = RegQueryValueExW(key, wide.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(bytes.data()), &size);
    if (rc == ERROR_MORE_DATA) {
      bytes.resize(size + 2);
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    bytes.resize(size);
    break;
  }
  value.type = type;
  if (!IsStringType(type)) {
    value.data = std::move(bytes);
    return kSystemOk;
  }
  // The size is in bytes and two make one UTF-16 unit; an odd last byte, which a damaged value may
  // have, is dropped by the division.
  std::wstring text(bytes.size() / 2, L'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  // Just one NUL goes, the one Write adds. A REG_MULTI_SZ stored as "a\0b\0\0" is returned as
  // "a\0b\0", and writing that back stores the same five units.
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  value.data = Utf8(text);
  return kSystemOk;
}

long SystemKey::Write(std::string_view name, const SystemValue& value) const {
  std::wstring wide;
  if (!WideName(name, wide)) return kSystemNoTranslation;
  const HKEY key = static_cast<HKEY>(handle_);
  // Other types are stored byte for byte, with no NUL added: a REG_DWORD must come as its four
  // bytes.
  if (!IsStringType(value.type)) {
    return RegSetValueExW(key, wide.c_str(), 0, value.type,
                          reinterpret_cast<const BYTE*>(value.data.data()),
                          static_cast<DWORD>(value.data.size()));
  }
  std::wstring text;
  if (!WideData(value.data, text)) return kSystemNoTranslation;
  // Stored with its terminating NUL, as every string value should be.
  return RegSetValueExW(key, wide.c_str(), 0, value.type,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

long SystemKey::DeleteValue(std::string_view name) const {
  std::wstring wide;
  if (!WideName(name, wide)) return kSystemNoTranslation;
  return RegDeleteValueW(static_cast<HKEY>(handle_), wide.c_str());
}

// An empty path is refused, because it would name this key itself and not a subkey, and the delete
// would empty the whole key.
long SystemKey::DeleteTree(std::string_view path) const {
  std::wstring wide;
  if (path.empty() || !WideName(path, wide)) return kSystemNoTranslation;
  return RegDeleteTreeW(static_cast<HKEY>(handle_), wide.c_str());
}

long SystemKey::Rename(std::string_view name, std::string_view new_name) const {
  std::wstring from, to;
  if (!WideName(name, from) || !WideName(new_name, to)) return kSystemNoTranslation;
  return RegRenameKey(static_cast<HKEY>(handle_), from.c_str(), to.c_str());
}

long SystemKey::Flush() const { return RegFlushKey(static_cast<HKEY>(handle_)); }

// Compares UTF-16 units through the system's own uppercase table, independent of the user's
// locale, so the answer does not change with language settings.
bool SameSystemName(std::string_view a, std::string_view b) {
  const std::wstring wa = Wide(a), wb = Wide(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string SystemErrorText(long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text, so the buffer argument is the address of the pointer and the
  // result must go to LocalFree. Inserts such as %1 stay in the text, since there are no arguments
  // to fill them.
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Without an English text the call fails, and language 0 lets the system pick one it has.
  if (length == 0) {
    length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (length > 0 && buffer != nullptr) {
    std::wstring_view message(buffer, length);
    // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
    // is denied", ready to be put inside a longer message.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.remove_suffix(1);
    }
    text = Utf8(message);
  }
  if (buffer != nullptr) LocalFree(buffer);
  // A code the system has no text for still gives something to show: 99999 becomes "error 99999".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

// Does not throw: a failure is kept in create_error_ for Lock. The mutex is created unowned, and
// when one of that name exists it is opened instead, which is how processes come to share it.
NamedMutex::NamedMutex(std::string_view name) {
  std::wstring wide;
  if (!WideName(name, wide)) {
    create_error_ = kSystemNoTranslation;
    return;
  }
  handle_ = CreateMutexW(nullptr, FALSE, wide.c_str());
  // A process that may not make objects for every session still has its own session's.
  if (handle_ == nullptr && GetLastError() == ERROR_ACCESS_DENIED && name.starts_with("Global\\")) {
    // The 7 characters of "Global\" are ASCII, so they take 7 units in the wide name too. The
    // fallback excludes only processes of the same session.
    handle_ = CreateMutexW(nullptr, FALSE, (L"Local\\" + wide.substr(7)).c_str());
  }
  if (handle_ == nullptr) create_error_ = static_cast<long>(GetLastError());
}

NamedMutex::~NamedMutex() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool NamedMutex::Lock(bool& abandoned, long& error, const std::function<void()>& before_wait) {
  abandoned = false;
  if (handle_ == nullptr) {
    error = create_error_;
    return false;
  }
  DWORD result = WAIT_TIMEOUT;
  if (before_wait) {
    result = WaitForSingleObject(handle_, 0);
    if (result == WAIT_TIMEOUT) before_wait();
  }
  if (result == WAIT_TIMEOUT) result = WaitForSingleObject(handle_, INFINITE);
  switch (result) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_ABANDONED:
      abandoned = true;
      return true;
    default:
      error = static_cast<long>(GetLastError());
      return false;
  }
}

void NamedMutex::Unlock() {
  if (handle_ != nullptr) ReleaseMutex(handle_);
}

}  // namespace tandemir::platform

// Finding the settings file, the program's own name and folder, and the settings record.
#pragma once

#include "settings/convert.h"

#include <filesystem>
#include <string>

namespace settings {

// The folder of the running executable. Throws settings::Error if it cannot be found out.
std::filesystem::path program_folder();

// The executable's file name without folder and extension, found out on the first call and
// kept for the life of the process.
const std::string& name();

// `f` itself when something of that name exists (relative to the working folder); otherwise,
// when `r` is true, the base name of `f` in `program_dir` if that exists; otherwise "". An `f`
// without a base name ("" or "dir/") is not looked for in `program_dir`. Creates nothing.
std::string path(const std::string& f, bool r, const std::filesystem::path& program_dir);
// The same with program_folder().
std::string path(const std::string& f, bool r = true);

// Python-like equality of two settings values, as used to decide whether the settings changed:
// numbers and booleans by value (true == 1 == 1.0), arrays element-wise, objects by their
// members regardless of order.
bool same_value(const Json& a, const Json& b);

// The settings as named fields: one per member of the loaded object, in its order, holding the
// value as loaded. Fields are neither added nor removed after building.
class Record {
  public:
    // The live record. Throws settings::Error when `d` is not an object or has a key that is
    // not an identifier (letters, digits and underscores, not starting with a digit or an
    // underscore; characters outside ASCII count as letters).
    static Record dc(const Json& d);
    // The same, read-only: set() throws.
    static Record nt(const Json& d);

    // The field values in field order, as an array.
    Json values() const;
    // An object with one member per field, in field order: what is written back to the file.
    Json to_object() const;

    bool has(const std::string& key) const;
    bool read_only() const { return read_only_; }
    // The field's value; for a key the loaded file lacks, that key's default from s() or
    // added_defaults() (the record itself stays without it). Throws settings::Error for a key that
    // has no default either. The reference stays valid until the field is next set.
    const Json& get(const std::string& key) const;
    // Replaces a field's value; a key the loaded file lacked is added as the last field. Throws
    // settings::Error on a read-only record.
    void set(const std::string& key, Json v);

    // Readers for the GUI, all going through get():
    // a string as it is, any other value as its compact JSON text;
    std::string text(const std::string& key) const;
    // a number truncated toward zero, or a string holding a number, converted; throws
    // settings::Error for anything else or a value beyond int;
    int whole(const std::string& key) const;
    // truth as Python's bool(): false, null, 0, "", [] and {} are false, all else true.
    bool flag(const std::string& key) const;

  private:
    Record(const Json& d, bool read_only);

    Json fields_;
    bool read_only_;
};

struct Loaded {
    std::string settingsfile; // where the settings were found or created; saves go here
    Record settings;          // the live record
    Record settings0;         // read-only snapshot of the same values
};

// Loads the settings: `f` in the working folder, else its base name in the program's folder;
// when neither exists, writes the defaults as indented text to `f` and uses them, and
// settingsfile becomes `f`. Throws settings::Error naming the file and the problem when the
// file cannot be read, is not JSON, is not an object, has a key that is not an identifier, or
// the default file cannot be written; an existing file is never changed.
Loaded load_settings(const std::string& f);
// The same, looking in `program_dir` instead of the executable's folder.
Loaded load_settings(const std::string& f, const std::filesystem::path& program_dir);

// Writes `settings` as indented text to `settingsfile`, replacing it atomically, when at
// least one of its values differs from the snapshot's. Returns whether it wrote.
bool save_settings(const Record& settings, const Record& settings0,
                   const std::string& settingsfile);

} // namespace settings

/*
 * Command-line front end that builds, lists, extracts from and verifies database files.
 * RunDatabaseTool makes a Tool for one run; its Run parses the arguments, then hands over to one
 * command method, whose return value is the exit status. Build goes from manifest to files to
 * checked entries to buffer to output file, while the other three commands start by loading a
 * database through Open. The free helpers return their reason as text and the Tool methods print
 * it. Build and Verify share CheckDatabaseEntries, which keeps their rules the same.
 */
#include "tools/database/database_tool.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "database/database.h"
#include "database/database_generated.h"
#include "database/database_writer.h"
#include "tools/database/database_checks.h"
#include "tools/database/manifest.h"

namespace varkon::tools {

namespace {

constexpr const char* kProgram = "varkon_db";
constexpr uint64_t kMaxManifestBytes = uint64_t{16} << 20;
// Room for the tables around the texts and blobs.
constexpr uint64_t kMaxContentBytes = FLATBUFFERS_MAX_BUFFER_SIZE - (uint64_t{64} << 20);

constexpr const char* kHelp = R"(Usage: varkon_db COMMAND [OPTIONS]

Builds and inspects feature database files (mordasc_data.bin).

Commands:
  build MANIFEST -o FILE     write a database of the manifest's features and blobs
  list FILE                  print the features (fid, name, configuration size) and the
                             blobs (name, size), in file order
  extract FILE --feature NAME [-o OUT]
  extract FILE --blob NAME [-o OUT]
                             write a feature's configuration or a blob's bytes to OUT,
                             or to standard output
  verify FILE                check that a file is a well-formed database whose entries
                             keep the rules that build applies
  help                       print this text

Options:
  -o, --output FILE          where build and extract write
  -h, --help                 print this text

The manifest is JSON (comments and trailing commas allowed):
  {"features": [{"name": "driver_dummy_pipe", "fid": 5, "config": "driver_dummy_pipe.json"}],
   "blobs": [{"name": "frames", "file": "frames.nv12"}]}
Paths are relative to the manifest's directory. Every configuration must be a graph
configuration the loader reads ("tag", "version", "calculators", "flow"); names and fids
must be unique, fid 0 is reserved for unknown names, and no blob name may begin with
"ssr://". A blob is reached from a graph as "ssr://" followed by its name.

Exit status: 0 success, 1 the input was refused or a file could not be read or written,
2 wrong usage.
)";

// An optional without a value means the option was absent, which differs from an empty value:
// "--output=" sets output to an empty string. Expect and the commands judge the combination; the
// parser does not.
struct CommandLine {
  std::string command;
  std::vector<std::string> positional;
  std::optional<std::string> output;
  std::optional<std::string> feature;
  std::optional<std::string> blob;
  bool help = false;
};

// False, with the reason, for an unknown option or an option without its value.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* line,
                      std::string* error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      line->help = true;
      // Parsing goes on after the help flag, so a bad option later in the line still ends in a
      // usage error and not in the help text.
      continue;
    }
    std::optional<std::string>* target = nullptr;
    std::string name = argument;
    std::optional<std::string> inline_value;
    // Only long options take a value after "=", split at the first one: "--output=a=b" gives the
    // name "--output" and the value "a=b". "-o=x" stays whole and is refused as unknown.
    if (argument.starts_with("--") && argument.find('=') != std::string::npos) {
      name = argument.substr(0, argument.find('='));
      inline_value = argument.substr(argument.find('=') + 1);
    }
    if (name == "-o" || name == "--output") {
      target = &line->output;
    } else if (name == "--feature") {
      target = &line->feature;
    } else if (name == "--blob") {
      target = &line->blob;
    } else if (argument.size() > 1 && argument[0] == '-') {
      *error = fmt::format("unknown option {}", argument);
      // An unmatched argument with a leading dash ends here, "--" included; a lone "-" passes on
      // as an ordinary argument.
      return false;
    }
    if (target == nullptr) {
      // The first bare word is the command wherever the options stand, so "-o db.bin build m.json"
      // parses like "build m.json -o db.bin".
      if (line->command.empty()) {
        line->command = argument;
      } else {
        line->positional.push_back(argument);
      }
      continue;
    }
    if (target->has_value()) {
      *error = fmt::format("{} is given twice", name);
      return false;
    }
    // Without an inline value the next argument is consumed whatever it looks like, so "-o --help"
    // names an output file "--help".
    if (inline_value) {
      *target = *inline_value;
    } else if (i + 1 < arguments.size()) {
      *target = arguments[++i];
    } else {
      *error = fmt::format("{} needs a value", name);
      return false;
    }
  }
  return true;
}

// The whole regular file, at most `limit` bytes; nothing, with the reason, otherwise.
std::optional<std::vector<uint8_t>> ReadFile(const std::filesystem::path& path, uint64_t limit,
                                             std::string* error) {
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (!std::filesystem::exists(status)) {
    *error = fmt::format("{} does not exist", path.string());
    return std::nullopt;
  }
  // Reading a FIFO or a device could block or never end.
  if (!std::filesystem::is_regular_file(status)) {
    *error = fmt::format("{} is not a regular file", path.string());
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = fmt::format("{} cannot be opened", path.string());
    return std::nullopt;
  }
  // The size is counted while reading and not asked for beforehand, so a file that grows meanwhile
  // is still held to the limit; at most one 65536-byte chunk is held beyond it.
  std::vector<uint8_t> bytes;
  char chunk[1 << 16];
  // The last, short read sets the fail state and ends the loop, but gcount still gives its bytes:
  // a file of 70000 bytes arrives as 65536 and then 4464.
  while (file) {
    file.read(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    if (bytes.size() > limit) {
      *error = fmt::format("{} is larger than {} bytes", path.string(), limit);
      return std::nullopt;
    }
  }
  // The normal end of a file sets eof and fail as well, so only bad() tells a real read error.
  if (file.bad()) {
    *error = fmt::format("{} cannot be read", path.string());
    return std::nullopt;
  }
  return bytes;
}

// Writes through a temporary file beside the target, so that a failure leaves no half file.
bool WriteFile(const std::filesystem::path& path, const void* data, size_t size,
               std::string* error) {
  // The temporary sits in the target's directory so that the rename stays on one file system; the
  // process id keeps two running tools apart. For "out.bin" and process 42 it is "out.bin.42.tmp".
  std::filesystem::path temporary = path;
  temporary += fmt::format(".{}.tmp", getpid());
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a full disk shows in the stream state checked next; a failed
    // open shows there too.
    file.close();
    if (!file) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      *error = fmt::format("{} cannot be written", path.string());
      return false;
    }
  }
  std::error_code code;
  // Replaces an existing target in one step, so a reader finds either the old content or the new.
  std::filesystem::rename(temporary, path, code);
  if (code) {
    std::filesystem::remove(temporary, code);
    *error = fmt::format("{} cannot be written", path.string());
    return false;
  }
  return true;
}

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Usage and Fail print the message and return the matching exit status, so a command can end with
// a single return statement.
class Tool {
 public:
  Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int Run(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(arguments, &line, &error)) return Usage(error);
    if (line.help || line.command == "help") {
      out_ << kHelp;
      return kExitSuccess;
    }
    if (line.command.empty()) return Usage("no command given");
    if (line.command == "build") return Build(line);
    if (line.command == "list") return List(line);
    if (line.command == "extract") return Extract(line);
    if (line.command == "verify") return Verify(line);
    return Usage(fmt::format("unknown command {}", line.command));
  }

 private:
  int Usage(const std::string& message) {
    fmt::print(err_, "{}: {}\nTry '{} --help'.\n", kProgram, message, kProgram);
    return kExitUsage;
  }
  int Fail(const std::string& message) {
    fmt::print(err_, "{}: {}\n", kProgram, message);
    return kExitFailure;
  }
  // Usage errors of the options and arguments a command does not take.
  std::optional<int> Expect(const CommandLine& line, size_t positional, bool output, bool entry) {
    if (line.positional.size() != positional) {
      return Usage(fmt::format("{} takes {} argument{}", line.command, positional,
                               positional == 1 ? "" : "s"));
    }
    // The two flags say what the command accepts: list passes false for both and so refuses -o,
    // while extract passes true for both. An empty result means the command may go on; a value is
    // the exit status, its message already printed.
    if (!output && line.output) return Usage(fmt::format("{} takes no --output", line.command));
    if (!entry && (line.feature || line.blob)) {
      return Usage(fmt::format("{} takes no --feature or --blob", line.command));
    }
    return std::nullopt;
  }
  // The database in the file, or null after reporting why not.
  std::unique_ptr<Database> Open(const std::string& path) {
    std::string error;
    std::optional<std::vector<uint8_t>> bytes = ReadFile(path, FLATBUFFERS_MAX_BUFFER_SIZE, &error);
    if (!bytes) {
      Fail(error);
      return nullptr;
    }
    // Verify reports every broken rule itself, and list shows what is there.
    std::unique_ptr<Database> database =
        Database::FromBuffer(std::move(*bytes), &error, /*enforce_entry_rules=*/false);
    if (database == nullptr) Fail(fmt::format("{} is refused: {}", path, error));
    return database;
  }

  int Build(const CommandLine& line) {
    if (auto usage = Expect(line, 1, true, false)) return *usage;
    if (!line.output) return Usage("build needs --output");
    const std::filesystem::path manifest_path = line.positional[0];
    std::string error;
    std::optional<std::vector<uint8_t>> text = ReadFile(manifest_path, kMaxManifestBytes, &error);
    if (!text) return Fail(error);
    Manifest manifest;
    if (!ParseManifest(Text(*text), &manifest, &error)) {
      return Fail(fmt::format("{}: {}", manifest_path.string(), error));
    }
    // Joining keeps relative paths beside the manifest: "sub/m.json" and "a.json" give
    // "sub/a.json". An absolute path in the manifest replaces the base altogether.
    const std::filesystem::path base = manifest_path.parent_path();
    // Configurations and blobs draw on one budget. ReadFile refuses a file larger than what is
    // left, so the subtractions below cannot wrap: with 100 bytes left, a 60-byte configuration
    // leaves 40 and a 41-byte blob is refused.
    uint64_t budget = kMaxContentBytes;
    std::vector<DatabaseFeatureEntry> features;
    for (const ManifestFeature& feature : manifest.features) {
      std::optional<std::vector<uint8_t>> config = ReadFile(base / feature.config, budget, &error);
      if (!config) return Fail(fmt::format("feature {}: {}", feature.name, error));
      budget -= config->size();
      features.push_back({feature.name, Text(*config), feature.fid});
    }
    std::vector<DatabaseBlobEntry> blobs;
    std::vector<std::string> blob_names;
    for (const ManifestBlob& blob : manifest.blobs) {
      std::optional<std::vector<uint8_t>> data = ReadFile(base / blob.file, budget, &error);
      if (!data) return Fail(fmt::format("blob {}: {}", blob.name, error));
      budget -= data->size();
      blobs.push_back({blob.name, std::move(*data)});
      blob_names.push_back(blob.name);
    }
    // Checked once all files are read, so one run lists the faults of every entry, and nothing is
    // written when there is one.
    if (!Report(manifest_path.string(), CheckDatabaseEntries(features, blob_names))) {
      return kExitFailure;
    }
    std::vector<uint8_t> buffer = BuildDatabaseBuffer(features, blobs);
    // What is written must read back as the library reads it.
    if (Database::FromBuffer(buffer, &error) == nullptr) {
      return Fail(fmt::format("the built database does not read back: {}", error));
    }
    // An existing output file stays untouched until the checks above have passed.
    if (!WriteFile(*line.output, buffer.data(), buffer.size(), &error)) return Fail(error);
    fmt::print(out_, "{}: {} features, {} blobs, {} bytes\n", *line.output, features.size(),
               blobs.size(), buffer.size());
    return kExitSuccess;
  }

  int List(const CommandLine& line) {
    if (auto usage = Expect(line, 1, false, false)) return *usage;
    std::unique_ptr<Database> database = Open(line.positional[0]);
    if (database == nullptr) return kExitFailure;
    // A vector absent from the buffer comes back as null and counts as empty.
    const auto* features = database->root()->features();
    const auto* blobs = database->root()->blobs();
    fmt::print(out_, "features ({}):\n", features == nullptr ? 0 : features->size());
    if (features != nullptr) {
      for (const database::DatabaseFeature* feature : *features) {
        fmt::print(out_, "  {:>10}  {}  ({} bytes)\n", feature->fid(),
                   feature->name()->string_view(), feature->config()->size());
      }
    }
    fmt::print(out_, "blobs ({}):\n", blobs == nullptr ? 0 : blobs->size());
    if (blobs != nullptr) {
      for (const database::DatabaseBlob* blob : *blobs) {
        fmt::print(out_, "  {}  ({} bytes)\n", blob->name()->string_view(), blob->data()->size());
      }
    }
    return kExitSuccess;
  }

  int Extract(const CommandLine& line) {
    if (auto usage = Expect(line, 1, true, true)) return *usage;
    // Equal means both or neither: exactly one of the two options must be given.
    if (line.feature.has_value() == line.blob.has_value()) {
      return Usage("extract needs one of --feature or --blob");
    }
    std::unique_ptr<Database> database = Open(line.positional[0]);
    if (database == nullptr) return kExitFailure;
    const void* data = nullptr;
    uint64_t size = 0;
    if (line.feature) {
      data = database->FindFeatureConfig(*line.feature, &size, nullptr);
      if (data == nullptr) return Fail(fmt::format("no feature named {}", *line.feature));
    } else {
      data = database->ResolveResourceUrl(std::string(kResourceScheme) + *line.blob, &size);
      if (data == nullptr) return Fail(fmt::format("no blob named {}", *line.blob));
    }
    if (line.output) {
      std::string error;
      if (!WriteFile(*line.output, data, size, &error)) return Fail(error);
    } else {
      // Only the entry's bytes go out, with no newline or summary, so redirected output holds
      // nothing else.
      out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    return kExitSuccess;
  }

  int Verify(const CommandLine& line) {
    if (auto usage = Expect(line, 1, false, false)) return *usage;
    const std::string& path = line.positional[0];
    std::unique_ptr<Database> database = Open(path);
    if (database == nullptr) return kExitFailure;
    // Turns the stored entries back into the form Build checks, so that both commands can apply
    // the same rules.
    std::vector<DatabaseFeatureEntry> features;
    if (const auto* list = database->root()->features()) {
      for (const database::DatabaseFeature* feature : *list) {
        features.push_back({feature->name()->str(), feature->config()->str(), feature->fid()});
      }
    }
    std::vector<std::string> blob_names;
    if (const auto* list = database->root()->blobs()) {
      for (const database::DatabaseBlob* blob : *list) blob_names.push_back(blob->name()->str());
    }
    if (!Report(path, CheckDatabaseEntries(features, blob_names))) return kExitFailure;
    fmt::print(out_, "{}: {} features, {} blobs: ok\n", path, features.size(), blob_names.size());
    return kExitSuccess;
  }

  // True when there is no fault; otherwise prints each.
  bool Report(const std::string& source, const std::vector<std::string>& faults) {
    for (const std::string& fault : faults)
      fmt::print(err_, "{}: {}: {}\n", kProgram, source, fault);
    return faults.empty();
  }

  static constexpr std::string_view kResourceScheme = "ssr://";
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

// The caller supplies both streams, so a run can be captured in memory; the Tool is a temporary
// that lives for this one call.
int RunDatabaseTool(const std::vector<std::string>& arguments, std::ostream& out,
                    std::ostream& err) {
  return Tool(out, err).Run(arguments);
}

}  // namespace varkon::tools

/*
 * Decides the standalone flag in two steps: stat the Zemra module directory, then read its
 * Terraform outputs and take the boolean under is_standalone_flow. Every failure or missing piece
 * returns false after logging, so callers can't tell a non-standalone stack from an unknown one.
 */
#include "internal/pkg/flow/flow.h"

#include <sys/stat.h>

#include <cerrno>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"
#include "pkg/terraform/runner.h"

namespace flow {

namespace {

// Looked up by exact key in the map returned by terraform::Output.
constexpr const char* kStandaloneFlowOutput = "is_standalone_flow";

}  // namespace

bool DetermineStandaloneFlowFlag(const base::Context& ctx, const base::Logger& logger,
                                 const base::Logger& fileLogger,
                                 const std::string& zemraModuleConfigDir) {
  fileLogger.Info("Checking if zemra module directory exists or not");

  struct stat st{};
  if (::stat(zemraModuleConfigDir.c_str(), &st) != 0) {
    // errno is saved at once because building the error and logging may change it.
    int e = errno;
    base::Error err = base::Errorf("stat %s: %s", zemraModuleConfigDir, base::ErrnoText(e));
    // A missing directory logs at Debug on the console but at Error in the file log; any other
    // stat failure, such as a permission error, warns on both.
    if (e == ENOENT) {
      logger.Debug("directory not found, i.e., flow undetermined", {{"directory", zemraModuleConfigDir}});
      fileLogger.Error("Directory not found, i.e., flow undetermined", err,
                       {{"directory", zemraModuleConfigDir}});
      return false;
    }
    logger.Warn("failed to read details of directory", err, {{"directory", zemraModuleConfigDir}});
    fileLogger.Warn("failed to read details of directory", err, {{"directory", zemraModuleConfigDir}});
    return false;
  }

  auto outputs = terraform::Output(ctx, zemraModuleConfigDir);
  if (!outputs) {
    logger.Warn("failed to read details of directory", outputs.error(),
                {{"module-directory", zemraModuleConfigDir}});
    fileLogger.Error("failed to read details of directory", outputs.error(),
                     {{"module-directory", zemraModuleConfigDir}});
    return false;
  }

  auto it = outputs->find(kStandaloneFlowOutput);
  // An output present with a non-boolean value, such as the string "true", falls through to the
  // missing-field path and yields false.
  if (it != outputs->end() && it->second.Value.is_boolean()) {
    bool standalone = it->second.Value.get<bool>();
    base::Fields fields = {{"module-directory", zemraModuleConfigDir}, {"standalone-flow", standalone}};
    logger.Info("Flow determined", fields);
    fileLogger.Info("Flow determined", fields);
    return standalone;
  }
  logger.Debug("missing field in Zemra Terraform module's outputs", {{"field", kStandaloneFlowOutput}});
  fileLogger.Debug("missing field in Zemra Terraform module's outputs", {{"field", kStandaloneFlowOutput}});
  return false;
}

}  // namespace flow

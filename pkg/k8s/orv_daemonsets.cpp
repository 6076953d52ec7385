/*
 * Builds and maintains the "orv-" copies of the AWS CNI and EBS CSI node DaemonSets.
 * updateConfiguration is the shared path for both public Update calls. It identifies the installed
 * DaemonSets, rewrites the AWS one's node affinity with "NotIn" and the orv one's with "In" plus
 * new images, and creates the orv one from the AWS one when only the AWS one exists. It then polls
 * until the AWS DaemonSet's ready count matches its desired count. The helpers edit DaemonSets as
 * raw JSON, and the Driver record carries what differs between the CNI and CSI runs.
 */
#include "pkg/k8s/orv_daemonsets.h"

#include <utility>

#include "pkg/base/fmt.h"
#include "pkg/k8s/affinity.h"
#include "pkg/k8s/client.h"
#include "pkg/k8s/identify.h"
#include "pkg/k8s/wait.h"

namespace k8s {

namespace {

constexpr char kAWSCNI[] = "aws-node";
constexpr char kOrvCNI[] = "orv-aws-node";
constexpr char kCNIContainer[] = "aws-node";
constexpr char kCNIInitContainer[] = "aws-vpc-cni-init";
constexpr char kNodeAgentContainer[] = "aws-eks-nodeagent";
constexpr char kAWSCSI[] = "ebs-csi-node";
constexpr char kOrvCSI[] = "orv-ebs-csi-node";
constexpr char kCSIContainer[] = "ebs-plugin";
constexpr char kVersionLabel[] = "app.kubernetes.io/version";
constexpr char kNetworkPolicyArg[] = "--enable-network-policy=";
constexpr char kCustomNetworkEnv[] = "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG";

// setEnv applies these to every container and init container of the derived CNI, overwriting any
// value or valueFrom already present for each name.
const std::vector<std::pair<const char*, const char*>> kOrvCNIEnv = {
    {"AWS_VPC_K8S_CNI_EXTERNALSNAT", "true"},
    {"ENABLE_PREFIX_DELEGATION", "true"},
    {"MAX_ENI", "1"},
    {"WARM_PREFIX_TARGET", "13"},
    {"WARM_IP_TARGET", "0"},
    {"MINIMUM_IP_TARGET", "0"},
    {"DISABLE_NETWORK_RESOURCE_PROVISIONING", "true"},
    {"POD_SECURITY_GROUP_ENFORCING_MODE", "standard"},
};

// Walks path one object key at a time and gives "" as soon as a step is missing or not an object,
// or when the end is not a string. For example, {"metadata","labels",kVersionLabel} yields "" for
// a DaemonSet without labels.
std::string stringAt(const nlohmann::json& obj, std::initializer_list<const char*> path) {
  const nlohmann::json* cur = &obj;
  for (const char* key : path) {
    if (!cur->is_object() || !cur->contains(key)) return "";
    cur = &(*cur)[key];
  }
  return cur->is_string() ? cur->get<std::string>() : "";
}

std::string nameOf(const DaemonSet& ds) { return stringAt(ds, {"metadata", "name"}); }
std::string namespaceOf(const DaemonSet& ds) { return stringAt(ds, {"metadata", "namespace"}); }

// The pod template's containers (or init containers); null when absent.
nlohmann::json* containerList(DaemonSet& ds, const char* key) {
  if (!ds.is_object() || !ds.contains("spec")) return nullptr;
  auto& spec = ds["spec"];
  if (!spec.is_object() || !spec.contains("template") || !spec["template"].is_object()) return nullptr;
  auto& tmpl = spec["template"];
  if (!tmpl.contains("spec") || !tmpl["spec"].is_object()) return nullptr;
  auto& pod = tmpl["spec"];
  if (!pod.contains(key) || !pod[key].is_array()) return nullptr;
  return &pod[key];
}

// Returns the first object element whose "name" matches, so a later duplicate is never touched. A
// null list, as containerList gives for a missing list, yields null.
nlohmann::json* firstNamed(nlohmann::json* list, const char* name) {
  if (list == nullptr) return nullptr;
  for (auto& c : *list) {
    if (c.is_object() && c.value("name", "") == name) return &c;
  }
  return nullptr;
}

// A variable that took its value from a source loses the source: the API
// rejects a variable that has both.
void setEnv(nlohmann::json& container, const std::string& name, const std::string& value) {
  // operator[] adds an "env" key when absent, and a non-array value is replaced by an empty array
  // before the search.
  nlohmann::json& env = container["env"];
  if (!env.is_array()) env = nlohmann::json::array();
  // Only the first entry with this name is updated; without a match, a plain name/value entry is
  // appended.
  for (auto& v : env) {
    if (v.is_object() && v.value("name", "") == name) {
      v["value"] = value;
      v.erase("valueFrom");
      return;
    }
  }
  env.push_back({{"name", name}, {"value", value}});
}

void setImage(DaemonSet& ds, const char* listKey, const char* containerName, const std::string& image) {
  // A missing list or container leaves ds unchanged, so the image is only set where the named
  // container already exists.
  if (nlohmann::json* c = firstNamed(containerList(ds, listKey), containerName)) (*c)["image"] = image;
}

nlohmann::json labelsJson(const Labels& labels) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : labels) out[k] = v;
  return out;
}

// What the CNI and CSI twins differ in.
struct Driver {
  const char* awsName;
  const char* orvName;
  // updating is logged at the start. The two identify texts are the log message and the format of
  // the returned error when identification fails.
  const char* updating;
  const char* identifyFailedLog;
  const char* identifyFailedFormat;
  // Selects IdentifyCNI over IdentifyCSI and turns on the CNI-only steps: the custom network env,
  // the network-policy argument and the init container image.
  bool cni;
};

const Driver kCNIDriver{kAWSCNI, kOrvCNI, "Updating CNI configuration", "Failed to identify CNI(s)",
                        "failed to identify CNI(s): %w", true};
const Driver kCSIDriver{kAWSCSI, kOrvCSI, "Updating CSI configuration", "failed to identify CSI(s)",
                        "failed to identify CSI(s): %w", false};

DaemonSet deriveOrv(const DaemonSet& aws, const std::string& orvName, const Labels& selector,
                    const std::string& selectorValue) {
  // The copy keeps the AWS spec, but the metadata is rebuilt from scratch. Every metadata field
  // other than name, namespace and labels is dropped, and so is the status.
  DaemonSet ds = aws;
  nlohmann::json labels = labelsJson(selector);
  // The version label is copied from the AWS object and becomes "" when the AWS object has none.
  labels[kVersionLabel] = stringAt(aws, {"metadata", "labels", kVersionLabel});
  ds["metadata"] = {{"name", orvName}, {"namespace", namespaceOf(aws)}, {"labels", labels}};
  ds.erase("status");
  if (!ds["spec"].is_object()) ds["spec"] = nlohmann::json::object();
  // The selector is replaced outright with a single k8s-app label. The template labels below gain
  // the selector entries while keeping the AWS template's other labels.
  ds["spec"]["selector"] = {{"matchLabels", {{"k8s-app", selectorValue}}}};
  // operator[] inserts the template key if absent, and each level is forced to an object before
  // labels are written into it.
  nlohmann::json& tmpl = ds["spec"]["template"];
  if (!tmpl.is_object()) tmpl = nlohmann::json::object();
  if (!tmpl["metadata"].is_object()) tmpl["metadata"] = nlohmann::json::object();
  if (!tmpl["metadata"]["labels"].is_object()) tmpl["metadata"]["labels"] = nlohmann::json::object();
  for (const auto& [k, v] : selector) tmpl["metadata"]["labels"][k] = v;
  return ds;
}

base::Result<DaemonSet> createDerived(const base::Context& ctx, const DaemonSet& derived,
                                      const base::Logger& fileLogger) {
  auto c = CurrentClient();
  if (!c) return base::Fail(c.error());
  // Namespace and name are read from the object itself, so the request goes to the namespace that
  // deriveOrv copied from the AWS DaemonSet.
  std::string ns = namespaceOf(derived);
  std::string name = nameOf(derived);
  auto created = (*c)->clientSet->CreateDaemonSet(ctx, ns, derived);
  if (!created) {
    fileLogger.Error("Failed to create the DaemonSet in namespace", created.error(),
                     {{"namespace", ns}, {"daemonSet", name}});
    return base::Fail(base::Errorf("failed to create the DaemonSet %q in namespace %q: %w", name, ns,
                                   created.error()));
  }
  return created;
}

DaemonSetUpdates updateConfiguration(const base::Context& ctx, const base::Logger& fileLogger, const Driver& d,
                                     const std::string& image, const std::string& initImage) {
  fileLogger.Info(d.updating);
  auto identified = d.cni ? IdentifyCNI(ctx, fileLogger) : IdentifyCSI(ctx, fileLogger);
  if (!identified) {
    fileLogger.Error(d.identifyFailedLog, identified.error());
    // A failed identification returns nullopt rather than a list. Callers can tell this apart from
    // the empty list returned when no client is available.
    return {std::nullopt, base::Errorf(d.identifyFailedFormat, identified.error())};
  }
  auto c = CurrentClient();
  if (!c) return {std::vector<DaemonSet>{}, c.error()};
  ClientSet& cs = *(*c)->clientSet;

  std::vector<DaemonSet> out;
  std::vector<base::Error> errs;
  std::optional<DaemonSet> aws;
  bool orvFound = false;
  // Only this driver's two names are handled, and any other identified DaemonSet is skipped. A
  // failure on one DaemonSet goes into errs and the loop moves on.
  for (const DaemonSet& ds : *identified) {
    std::string name = nameOf(ds);
    std::string ns = namespaceOf(ds);
    std::string op;
    bool orv = false;
    if (name == d.awsName) {
      op = "NotIn";
      // aws keeps the identified copy from before this loop's update. It is the source used later
      // to derive a missing orv DaemonSet.
      aws = ds;
    } else if (name == d.orvName) {
      op = "In";
      orv = true;
      orvFound = true;
    } else {
      continue;
    }
    // Each attempt reads the object again and rebuilds the edit from that fresh copy. A retry
    // after a conflict therefore applies the same changes to the newer version instead of
    // resending a stale one.
    base::Error err = RetryOnConflict([&]() -> base::Error {
      auto fresh = cs.GetDaemonSet(ctx, ns, name);
      if (!fresh) return base::Errorf("failed to fetch DaemonSet %q in namespace %q: %w", name, ns, fresh.error());
      DaemonSet copy = configureDaemonSetNodeAffinityForKelvuNode(*fresh, op);
      // For CNI, both DaemonSets get the custom network variable set to "false". The orv one also
      // loses its network policy, because updateCNICustomNetworkConfig checks the name.
      if (d.cni) updateCNICustomNetworkConfig(copy, false);
      if (orv) {
        if (d.cni) {
          setImage(copy, "containers", kCNIContainer, image);
          setImage(copy, "initContainers", kCNIInitContainer, initImage);
        } else {
          setImage(copy, "containers", kCSIContainer, image);
        }
      }
      auto updated = cs.UpdateDaemonSet(ctx, ns, copy);
      if (!updated) return base::Errorf("failed to update DaemonSets in namespace %q: %w", ns, updated.error());
      // Pushed only on a successful update, so out holds at most one entry per handled DaemonSet
      // even when attempts repeat.
      out.push_back(std::move(*updated));
      return {};
    });
    if (err) errs.push_back(err);
  }

  // Nothing is created or awaited when the AWS DaemonSet was not identified; an orv one found
  // alone is only updated.
  if (aws) {
    if (!orvFound) {
      auto created = d.cni ? createOrvCNIFromAWSCNI(ctx, *aws, image, initImage, fileLogger)
                           : createOrvCSIFromAWSCSI(ctx, *aws, image, fileLogger);
      // A failed creation returns at once with the joined errors and skips the readiness wait.
      if (!created) {
        errs.push_back(created.error());
        return {std::move(out), base::Join(errs)};
      }
      out.push_back(std::move(*created));
    }
    std::string awsName = nameOf(*aws);
    std::string awsNs = namespaceOf(*aws);
    base::Error waitErr = ExponentialBackoffWithContext(ctx, backoff, [&](const base::Context& ctx) {
      auto ds = cs.GetDaemonSet(ctx, awsNs, awsName);
      if (!ds) {
        return std::pair{false, base::Errorf("failed to fetch DaemonSets in namespace %q: %w", awsNs, ds.error())};
      }
      // Counts that are missing or not integers read as 0, so a DaemonSet without status counts as
      // ready (0 == 0). With numberReady 2 and desiredNumberScheduled 3, the check reports not
      // done.
      const nlohmann::json status = ds->contains("status") ? (*ds)["status"] : nlohmann::json::object();
      auto count = [&status](const char* key) -> long long {
        return status.is_object() && status.contains(key) && status[key].is_number_integer()
                   ? status[key].get<long long>()
                   : 0;
      };
      // The error slot carries ctx.Err(), so a cancelled context is reported alongside the
      // readiness flag.
      return std::pair{count("numberReady") == count("desiredNumberScheduled"), ctx.Err()};
    });
    if (waitErr) errs.push_back(waitErr);
    if (!d.cni && errs.empty()) fileLogger.Info("Fetched the CSI successfully");
  }
  // err joins every collected error, and out also holds the created orv DaemonSet when one was
  // made.
  return {std::move(out), base::Join(errs)};
}

}  // namespace

DaemonSet& addOrUpdateContainerEnvInDaemonSet(DaemonSet& ds, size_t containerIdx, const std::string& envKey,
                                              bool envVal) {
  nlohmann::json* containers = containerList(ds, "containers");
  // A missing containers list, or an index past its end, leaves ds unchanged.
  if (containers != nullptr && containerIdx < containers->size()) {
    setEnv((*containers)[containerIdx], envKey, envVal ? "true" : "false");
  }
  return ds;
}

DaemonSet& disableNetworkPolicyArgForOrvNodeDS(DaemonSet& ds) {
  nlohmann::json* containers = containerList(ds, "containers");
  if (containers == nullptr) return ds;
  for (auto& c : *containers) {
    if (!c.is_object() || c.value("name", "") != kNodeAgentContainer) continue;
    if (!c.contains("args") || !c["args"].is_array()) continue;
    for (auto& arg : c["args"]) {
      // rfind with position 0 is a prefix test, so "--enable-network-policy=true" becomes
      // "--enable-network-policy=false". Containers without args get no argument added.
      if (arg.is_string() && arg.get<std::string>().rfind(kNetworkPolicyArg, 0) == 0) {
        arg = std::string(kNetworkPolicyArg) + "false";
      }
    }
  }
  return ds;
}

DaemonSet& updateCNICustomNetworkConfig(DaemonSet& cniDS, bool isAWSVPCK8SCNICustomNetworkConfigEnabled) {
  // Only the DaemonSet named "orv-aws-node" loses its network policy; the AWS one keeps its
  // argument.
  if (nameOf(cniDS) == kOrvCNI) disableNetworkPolicyArgForOrvNodeDS(cniDS);
  if (nlohmann::json* containers = containerList(cniDS, "containers")) {
    for (size_t i = 0; i < containers->size(); ++i) {
      if ((*containers)[i].is_object() && (*containers)[i].value("name", "") == kCNIContainer) {
        addOrUpdateContainerEnvInDaemonSet(cniDS, i, kCustomNetworkEnv, isAWSVPCK8SCNICustomNetworkConfigEnabled);
        // Stops at the first "aws-node" container, so a second container with that name keeps its
        // env.
        break;
      }
    }
  }
  return cniDS;
}

DaemonSet deriveOrvCNIFromAWSCNI(const DaemonSet& awsCNI, const std::string& cniImage,
                                 const std::string& cniInitImage) {
  DaemonSet ds = deriveOrv(awsCNI, kOrvCNI, templateSelectorOrvCNI, "orv-aws-node");
  // The env variables go to every container and init container. After that, the affinity is
  // rewritten with "In" (the helper's result replaces ds), the node agent loses its network
  // policy, and only then are the images swapped.
  for (const char* key : {"containers", "initContainers"}) {
    if (nlohmann::json* list = containerList(ds, key)) {
      for (auto& c : *list) {
        if (!c.is_object()) continue;
        for (const auto& [name, value] : kOrvCNIEnv) setEnv(c, name, value);
      }
    }
  }
  ds = configureDaemonSetNodeAffinityForKelvuNode(ds, "In");
  disableNetworkPolicyArgForOrvNodeDS(ds);
  setImage(ds, "containers", kCNIContainer, cniImage);
  setImage(ds, "initContainers", kCNIInitContainer, cniInitImage);
  return ds;
}

DaemonSet deriveOrvCSIFromAWSCSI(const DaemonSet& awsCSI, const std::string& csiImage) {
  // Unlike the CNI path, no env variables or arguments change here; only the affinity and the
  // "ebs-plugin" image do.
  DaemonSet ds = deriveOrv(awsCSI, kOrvCSI, templateSelectorOrvCSI, "orv-aws-ebs-csi-driver");
  ds = configureDaemonSetNodeAffinityForKelvuNode(ds, "In");
  setImage(ds, "containers", kCSIContainer, csiImage);
  return ds;
}

base::Result<DaemonSet> createOrvCNIFromAWSCNI(const base::Context& ctx, const DaemonSet& awsCNI,
                                               const std::string& cniImage, const std::string& cniInitImage,
                                               const base::Logger& fileLogger) {
  fileLogger.Info("Creating ORV CNI from AWS CNI");
  auto created = createDerived(ctx, deriveOrvCNIFromAWSCNI(awsCNI, cniImage, cniInitImage), fileLogger);
  // A failure is returned exactly as createDerived produced it, already logged there.
  if (!created) return created;
  fileLogger.Info("Successfully created ORV CNI from AWS CNI");
  return created;
}

base::Result<DaemonSet> createOrvCSIFromAWSCSI(const base::Context& ctx, const DaemonSet& awsCSI,
                                               const std::string& csiImage, const base::Logger& fileLogger) {
  fileLogger.Info("Creating ORV CSI from AWS CSI");
  auto created = createDerived(ctx, deriveOrvCSIFromAWSCSI(awsCSI, csiImage), fileLogger);
  if (!created) return created;
  fileLogger.Info("Successfully created ORV CSI from AWS CSI");
  return created;
}

DaemonSetUpdates UpdateCNIConfiguration(const base::Context& ctx, const base::Logger& fileLogger,
                                        const std::string& cniImage, const std::string& cniInitImage) {
  return updateConfiguration(ctx, fileLogger, kCNIDriver, cniImage, cniInitImage);
}

DaemonSetUpdates UpdateCSIConfiguration(const base::Context& ctx, const base::Logger& fileLogger,
                                        const std::string& csiImage) {
  // The CSI path never reads the init image, so an empty string is passed.
  return updateConfiguration(ctx, fileLogger, kCSIDriver, csiImage, "");
}

}  // namespace k8s

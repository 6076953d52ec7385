/*
 * Tests NewRootCommand in two ways. First, a manifest that fails to decode must make construction
 * fail with a doubly wrapped error. Second, a good build must yield nine subcommands in a fixed
 * order, each with its exact flag list and required flags. The second test also checks defaults
 * left in the flags globals and two shorthands on post-install.
 */
#include "cmd/quintor/root/root.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/pkg/flags/flags.h"
#include "pkg/base/fmt.h"

namespace {

TEST(NewRootCommand, ManifestThatDoesNotDecodeFails) {
  // A manifest with an empty ubuntu snapshot list is expected to be rejected by the decoder; the
  // build version is left empty.
  auto rc = cmd::root::NewRootCommand(base::Logger(), base::Logger(), "", R"({"Snapshots": {"ubuntu": []}})");
  ASSERT_FALSE(rc);
  // rfind with start position 0 can only match at index 0, so this asserts that the message begins
  // with both wrap prefixes in order.
  EXPECT_EQ(rc.error().Message().rfind(
                "failed to read manifest from reader: failed to decode manifest content from reader: ", 0),
            0u)
      << rc.error().Message();
}

TEST(NewRootCommand, TreeHasNineCommandsWithTheirFlagsAndRequiredMarks) {
  // An empty JSON object decodes to a usable manifest, so the tree is built in full.
  auto rc = cmd::root::NewRootCommand(base::Logger(), base::Logger(), "0.0.22", "{}");
  ASSERT_TRUE(rc) << rc.error().Message();
  const cli::Command& root = *(*rc)->cmd;
  EXPECT_EQ(root.Use, "quintor");
  EXPECT_EQ(root.Short, "quintor is the Orvane installer tool.");
  std::vector<std::string> names;
  for (const auto& c : root.Commands()) names.push_back(c->Use);
  EXPECT_EQ(names, (std::vector<std::string>{"apply-iam", "apply", "create-standalone", "destroy", "eksconfig",
                                             "post-install", "precheck", "update-kubeconfig", "version"}));

  // Each entry lists a command's flags in registration order and its required flags in the order
  // they were marked.
  struct Want {
    std::string name;
    std::vector<std::string> flags;
    std::vector<std::string> required;
  } wants[] = {
      {"apply", {"cluster", "vpc-cidr", "environment", "module-src-dir"}, {"cluster"}},
      {"apply-iam",
       {"cluster", "vpc-cidr", "region", "mgmt-server-ami-id", "ssh-key-pair-name", "termination-protection",
        "mgmt-server-subnet-id", "environment", "module-src-dir"},
       {"cluster", "region"}},
      {"destroy", {"cluster", "vpc-cidr"}, {"cluster"}},
      {"eksconfig",
       {"cluster", "vpc-cidr", "environment", "module-src-dir", "csi-image", "cni-image", "cni-init-image",
        "skip-orv-karpenter"},
       {"cluster"}},
      {"post-install",
       {"cluster", "vpc-cidr", "ssh-username", "ssh-private-key-file"},
       {"ssh-username", "ssh-private-key-file", "cluster"}},
      {"precheck",
       {"region", "mgmt-server-ami-id", "ssh-key-pair-name", "termination-protection", "mgmt-server-subnet-id",
        "enable-hyperthreading", "enable-balloon", "cluster", "vpc-cidr", "environment", "module-src-dir",
        "nfs-dns-name", "nfs-security-group-id"},
       {"cluster", "region"}},
      {"update-kubeconfig", {"cluster", "vpc-cidr"}, {"cluster"}},
      {"create-standalone",
       {"region", "mgmt-server-ami-id", "ssh-key-pair-name", "termination-protection", "mgmt-server-subnet-id",
        "enable-hyperthreading", "enable-balloon", "cluster", "vpc-cidr", "environment", "module-src-dir",
        "csi-image", "cni-image", "cni-init-image", "skip-orv-karpenter"},
       {"cluster", "region", "ssh-key-pair-name"}},
      {"version", {}, {}},
  };
  // Flags are compared as ordered lists, so reordering the flag sets attached to a command changes
  // what this loop expects.
  for (const auto& w : wants) {
    auto it = std::find_if(root.Commands().begin(), root.Commands().end(), [&](auto& c) { return c->Use == w.name; });
    ASSERT_NE(it, root.Commands().end()) << w.name;
    cli::Command& c = **it;
    std::vector<std::string> got;
    for (const auto& f : c.Flags().Flags()) got.push_back(f->name);
    EXPECT_EQ(got, w.flags) << w.name;
    EXPECT_EQ(c.RequiredFlags(), w.required) << w.name;
  }

  // Shorthands and defaults after the tree is built.
  EXPECT_EQ(flags::Environment, "k8s");
  EXPECT_TRUE(flags::TerminationProtection);
  EXPECT_FALSE(flags::SkipOrvKarpenter);
  // Only the part from the last slash onward is compared, so the registry prefix may change; for
  // example, "x/y/aws-ebs-csi-driver:v1.37.0" yields "/aws-ebs-csi-driver:v1.37.0".
  EXPECT_EQ(flags::CSIImage.substr(flags::CSIImage.rfind('/')), "/aws-ebs-csi-driver:v1.37.0");
  EXPECT_EQ(flags::CNIImage.substr(flags::CNIImage.rfind('/')), "/aws-vpc-cni-driver:v1.19.0");
  EXPECT_EQ(flags::CNIInitImage.substr(flags::CNIInitImage.rfind('/')), "/aws-vpc-cni-init:v1.19.0");
  // The earlier loop already asserted that post-install exists, so post points at it here.
  auto post = std::find_if(root.Commands().begin(), root.Commands().end(), [](auto& c) { return c->Use == "post-install"; });
  EXPECT_EQ((*post)->Flags().Lookup("ssh-private-key-file")->shorthand, "i");
  EXPECT_EQ((*post)->Flags().Lookup("cluster")->shorthand, "c");
}

}  // namespace

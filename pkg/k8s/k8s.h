// The Kubernetes access of the installer: client, kubeconfig writer, object
// operations, CNI and CSI identification and the maker's DaemonSets.
#pragma once

#include "pkg/k8s/affinity.h"
#include "pkg/k8s/client.h"
#include "pkg/k8s/identify.h"
#include "pkg/k8s/kubeconfig_writer.h"
#include "pkg/k8s/objects.h"
#include "pkg/k8s/orv_daemonsets.h"
#include "pkg/k8s/status_error.h"
#include "pkg/k8s/wait.h"

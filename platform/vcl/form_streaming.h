// Form streaming: a form file's tree applied to live components (create children by class,
// assign stored values in order, bind handlers by name, then Loaded on every component),
// and a component tree written back as a form file's tree.
#pragma once
#include <string>

#include "platform/vcl/classes.h"
#include "platform/vcl/form_reader.h"

namespace vcl {

// Reads `node` into `root`: the root's own values, then its components (owned by the root,
// placed on the enclosing control). Raises EReadError naming the source, line and property.
void ReadComponentTree(TComponent* root, const FormNode& node, const std::string& sourceName);

// The stored values of a component: every property except those equal to their default,
// empty texts, unassigned handlers and those whose `stored` test says no.
FormProps WriteProperties(TPersistent* object, const TComponent* root);
// The whole tree of a root and the components it owns.
FormNode WriteComponentTree(TComponent* root);

}  // namespace vcl

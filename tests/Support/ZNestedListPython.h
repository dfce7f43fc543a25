// Python that builds and checks the doubly referenced list the property-list
// and RPC tests send: chains of arrays that each hold the next one twice, so
// that a list of a few bytes per level stands for 2^levels paths.
//   nested(chains, levels)           the value, every pair one shared object
//   is_nested(value, chains, levels) True when a value read back is that
//                                    list with every pair still shared
#pragma once

inline constexpr char kZNestedListPython[] = R"PY(
def nested(chains, levels):
    top = []
    for c in range(chains):
        node = 'x'
        for level in range(levels):
            node = [node, node]
        top.append(node)
    return top
def is_nested(value, chains, levels):
    if not isinstance(value, list) or len(value) != chains:
        return False
    for node in value:
        for level in range(levels):
            if not isinstance(node, list) or len(node) != 2 or node[0] is not node[1]:
                return False
            node = node[0]
        if node != 'x':
            return False
    return True
)PY";

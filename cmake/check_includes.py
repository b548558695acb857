#!/usr/bin/env python3
"""Fails, naming file and line, on a project include that points against the dependency order.

usage: check_includes.py ROOT ORDER MODULES

ROOT     the source tree
ORDER    the table of who may include whom (cmake/include_order.txt)
MODULES  each module's folder with the folders of the modules it uses and of those its tests
         add (written by kx_write_module_table at configure time)

Every source file below ROOT must lie in a component of ORDER. An include "a/b.h" is judged when
it names a file of the tree (project-rooted, or beside the including file) or lies in a
component's folder (headers generated into the build tree); other includes are outside ones.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp')


def read_order(path):
    """component -> (folders, allowed names)"""
    rows = {}
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            m = re.fullmatch(r'(\S+)\s*=\s*([^:]+):(.*)', line)
            if not m:
                sys.exit(f'{path}:{n}: error: not a row "<name> = <folders> : <may include>"')
            rows[m.group(1)] = (m.group(2).split(), m.group(3).split())
    return rows


def read_modules(path):
    """module folder -> (folders it uses, folders its tests add)"""
    modules = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            parts = [p.split() for p in line.split(':')] + [[], []]
            modules[parts[0][0]] = (set(parts[1]), set(parts[2]))
    return modules


def owner(path, folders):
    """The longest of folders that path lies in, or None."""
    best = None
    for folder in folders:
        if (path == folder or path.startswith(folder + '/')) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        # Hidden folders and build trees (which hold generated code) are not part of the tree.
        dirnames[:] = sorted(d for d in dirnames if not d.startswith('.') and
                             not os.path.exists(os.path.join(dirpath, d, 'CMakeCache.txt')))
        for name in sorted(filenames):
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, '/')


def main(root, order_path, modules_path):
    rows = read_order(order_path)
    modules = read_modules(modules_path)
    component_of = {folder: name for name, (folders, _) in rows.items() for folder in folders}
    errors = []
    for path in source_files(root):
        folder = owner(path, component_of)
        if folder is None:
            errors.append(f'{path}:1: error: lies in no component of {order_path}')
            continue
        comp = component_of[folder]
        allowed = rows[comp][1]
        if '*' in allowed:
            continue
        module = owner(path, modules)
        in_tests = '/tests/' in '/' + path
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            for n, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, '/')
                if os.path.isfile(os.path.join(root, name)) or owner(name, component_of):
                    target = name
                elif os.path.isfile(os.path.join(root, beside)):
                    target = beside
                else:
                    continue  # an outside header
                target_folder = owner(target, component_of)
                if target_folder is None:
                    errors.append(f'{path}:{n}: error: "{name}" lies in no component of {order_path}')
                    continue
                target_comp = component_of[target_folder]
                if target_comp == comp:
                    target_module = owner(target, modules)
                    if module is None or target_module is None or target_module == module:
                        continue
                    uses, test_uses = modules[module]
                    if target_module in uses or (in_tests and path.startswith(module + '/tests/') and
                                                 target_module in test_uses):
                        continue
                    what = 'USES or TEST_USES' if in_tests else 'USES'
                    errors.append(f'{path}:{n}: error: "{name}": module {module} does not list '
                                  f'{target_module} in its {what}')
                elif target_comp in allowed or target in allowed or (in_tests and target_comp == 'testing'):
                    continue
                else:
                    errors.append(f'{path}:{n}: error: "{name}": {comp} may not include {target_comp} '
                                  f'(see {order_path})')
    for e in errors:
        print(e)
    if errors:
        print(f'{len(errors)} error(s) against the dependency order')
        return 1
    print('every include follows the dependency order')
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))

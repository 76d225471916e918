#!/usr/bin/env python3
"""Checks every project #include against the owners' public header sets.

    CheckIncludeRules.py RULES ROOT [--suggest]

RULES is the file cmake/IncludeRules.cmake writes (paths relative to ROOT).
A header belongs to the target that names it public, else to the owning
target that compiles the source of the same name beside it, else to the
owning target of the deepest folder holding it; headers of no owner (test
fixtures) belong to whoever includes them. A file of target A may include a
header of another target B only when A links B (directly or through others,
or compiles B's files) and the header is in B's public set or A is a unit
test of B. A screen library (key "screen") includes no header of another
screen library nor of a target that links one (the shell above them): it
asks the navigation instead. Prints each broken rule and exits 1; --suggest prints instead, per
owner, the headers that others include but its public set lacks.
"""

import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = ('.cpp', '.cc', '.c')
FILE_SUFFIXES = ('.h', '.hpp') + SOURCE_SUFFIXES


class Target:
    def __init__(self, name):
        self.name = name
        self.kind = ''
        self.owner = False
        self.folder = None
        self.sources = set()
        self.links = []
        self.public = set()
        self.unit_of = set()
        self.screen = False


def read_rules(path):
    targets = {}
    with open(path, encoding='utf-8') as rules:
        for number, line in enumerate(rules, 1):
            line = line.rstrip('\n')
            if not line:
                continue
            parts = line.split('|', 2)
            if len(parts) != 3:
                sys.exit(f'{path}:{number}: bad line {line!r}')
            name, key, value = parts
            target = targets.setdefault(name, Target(name))
            if key == 'kind':
                target.kind = value
            elif key == 'owner':
                target.owner = True
            elif key == 'folder':
                target.folder = os.path.normpath(value)
            elif key == 'source':
                target.sources.add(os.path.normpath(value))
            elif key == 'link':
                target.links.append(value)
            elif key == 'public':
                target.public.add(os.path.normpath(value))
            elif key == 'unit-of':
                target.unit_of.add(value)
            elif key == 'screen':
                target.screen = True
            else:
                sys.exit(f'{path}:{number}: unknown key {key!r}')
    for target in targets.values():
        for other in list(target.links) + sorted(target.unit_of):
            if other not in targets:
                sys.exit(f'{path}: {target.name} names unknown target {other}')
    return targets


class Owners:
    """Answers which target owns a file."""

    def __init__(self, targets):
        self.by_public = {}
        self.by_source = {}
        self.by_folder = {}
        for target in targets.values():
            for header in target.public:
                if header in self.by_public:
                    sys.exit(f'{header} is public in both {self.by_public[header]} and {target.name}')
                self.by_public[header] = target.name
            if target.folder is not None:
                if target.folder in self.by_folder:
                    sys.exit(f'{target.folder} is owned by both {self.by_folder[target.folder]} and {target.name}')
                self.by_folder[target.folder] = target.name
        owners = {t.name for t in targets.values() if t.owner}
        for name in sorted(owners):
            for source in targets[name].sources:
                self.by_source.setdefault(source, name)
        self.cache = {}

    def owner(self, path):
        if path not in self.cache:
            self.cache[path] = self._find(path)
        return self.cache[path]

    def _find(self, path):
        if path in self.by_public:
            return self.by_public[path]
        if path in self.by_source:
            return self.by_source[path]
        stem = os.path.splitext(path)[0]
        for suffix in SOURCE_SUFFIXES:
            if stem + suffix in self.by_source:
                return self.by_source[stem + suffix]
        folder = os.path.dirname(path)
        while True:
            if folder in self.by_folder:
                return self.by_folder[folder]
            if folder in ('', '.'):
                return self.by_folder.get('.')
            folder = os.path.dirname(folder)


def files_under(root, folder):
    found = []
    for directory, subdirs, files in os.walk(os.path.join(root, folder)):
        subdirs[:] = sorted(d for d in subdirs if not d.startswith('.') and d != 'build')
        for name in sorted(files):
            if name.endswith(FILE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(directory, name), root))
    return found


class Checker:
    def __init__(self, root, targets):
        self.root = root
        self.targets = targets
        self.owners = Owners(targets)
        self.include_cache = {}
        self.above_cache = {}
        self.broken = set()
        self.wanted = defaultdict(set)

    def includes(self, path):
        """(line, resolved path) of each project file that path includes."""
        if path not in self.include_cache:
            found = []
            full = os.path.join(self.root, path)
            with open(full, encoding='utf-8', errors='replace') as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    bracket, name = match.groups()
                    places = [name] if bracket == '<' else [os.path.join(os.path.dirname(path), name), name]
                    for place in places:
                        place = os.path.normpath(place)
                        if not place.startswith('..') and os.path.isfile(os.path.join(self.root, place)):
                            found.append((number, place))
                            break
            self.include_cache[path] = found
        return self.include_cache[path]

    def dependencies(self, target):
        """Targets whose public headers target may include."""
        todo = list(target.links)
        for source in target.sources:
            owner = self.owners.owner(source)
            if owner is not None and owner != target.name:
                todo.append(owner)
        seen = set()
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            todo.extend(self.targets[name].links)
        return seen

    def above_screens(self, name):
        """Whether target `name` is a screen library or links one."""
        if name not in self.above_cache:
            target = self.targets[name]
            self.above_cache[name] = target.screen or any(self.targets[d].screen
                                                          for d in self.dependencies(target))
        return self.above_cache[name]

    def files_of(self, target):
        files = {s for s in target.sources if self.owners.owner(s) in (None, target.name)}
        for source in list(files):
            stem = os.path.splitext(source)[0]
            files.update(h for h in (stem + '.h', stem + '.hpp') if self.owners.owner(h) == target.name)
        if target.folder is not None:
            files.update(f for f in files_under(self.root, target.folder)
                         if self.owners.owner(f) == target.name)
        files.update(target.public)
        return sorted(f for f in files if os.path.isfile(os.path.join(self.root, f)))

    def check(self, target):
        deps = self.dependencies(target)
        todo = self.files_of(target)
        seen = set(todo)
        while todo:
            path = todo.pop()
            for line, header in self.includes(path):
                owner = self.owners.owner(header)
                if owner is None:
                    if header not in seen:
                        seen.add(header)
                        todo.append(header)
                    continue
                if owner == target.name:
                    continue
                where = f'{path}:{line}: {target.name}'
                if owner not in deps:
                    self.broken.add(f'{where} includes {header} of {owner} but does not link it')
                if target.screen and self.above_screens(owner):
                    kind = 'another screen library' if self.targets[owner].screen else 'which sits above the screens'
                    self.broken.add(f'{where} includes {header} of {owner}, {kind}')
                if header not in self.targets[owner].public and owner not in target.unit_of:
                    self.broken.add(f'{where} includes {header}, internal to {owner}')
                    self.wanted[owner, header].add(target.name)

    def run(self):
        for name in sorted(self.targets):
            self.check(self.targets[name])


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != '--suggest'):
        sys.exit(__doc__)
    rules, root = argv[1], argv[2]
    if not os.path.isfile(rules):
        sys.exit(f'No include rules given ({rules})')
    checker = Checker(root, read_rules(rules))
    checker.run()
    if len(argv) == 4:
        for (owner, header), clients in sorted(checker.wanted.items()):
            print(f'{owner} {header}: {" ".join(sorted(clients))}')
        return 0
    for message in sorted(checker.broken):
        print(message)
    if checker.broken:
        print(f'Include rules broken in {len(checker.broken)} places')
        return 1
    print(f'Include rules hold for {len(checker.targets)} targets')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

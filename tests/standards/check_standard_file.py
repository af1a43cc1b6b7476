#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks ODIM_H5 (.h5) and CfRadial (.nc) files against the standards' own lists beside this
script: odim_h5_2_4_mandatory.tsv and cfradial_1_4_required.tsv. Prints one line per problem
(what is missing, of the wrong type, out of range or misnamed) and exits 1 when there is any.

    check_standard_file.py FILE...

Readers: h5py for ODIM_H5, netCDF4 for CfRadial. Importable: problems(path) -> [str]."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ODIM_LIST = os.path.join(HERE, "odim_h5_2_4_mandatory.tsv")
CFRADIAL_LIST = os.path.join(HERE, "cfradial_1_4_required.tsv")


def read_list(path):
    """The rows of a list: dicts keyed by the header's column names."""
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if not line.startswith("#") and line.strip()]
    header = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        cells = line.split("\t")
        cells += [""] * (len(header) - len(cells))
        rows.append(dict(zip(header, cells)))
    return rows


def in_range(value, allowed):
    """Whether the number meets a range such as ">0&&<=999"."""
    for condition in allowed.split("&&"):
        match = re.fullmatch(r"(>=|<=|>|<)(-?[0-9.]+)", condition.strip())
        if not match:
            raise ValueError(f"unreadable range {allowed!r}")
        operator, bound = match.group(1), float(match.group(2))
        ok = {">=": value >= bound, "<=": value <= bound, ">": value > bound,
              "<": value < bound}[operator]
        if not ok:
            return False
    return True


# --- ODIM_H5 ------------------------------------------------------------------------------

def odim_problems(path):
    import h5py
    import numpy

    problems = []
    with h5py.File(path, "r") as f:
        object_kind = f["what"].attrs.get("object") if "what" in f else None
        if isinstance(object_kind, bytes):
            object_kind = object_kind.decode()
        datasets = sorted(k for k in f if re.fullmatch(r"dataset[1-9][0-9]*", k))
        if not datasets:
            problems.append("no /datasetN group")

        def expand(node):
            """The concrete paths a node of the list stands for."""
            parts = node.strip("/").split("/")
            paths = [[]]
            for part in parts:
                if "[" not in part:
                    paths = [p + [part] for p in paths if "/" + "/".join(p + [part]) in f]
                    continue
                grown = []
                for p in paths:
                    group = f["/" + "/".join(p)] if p else f
                    if not isinstance(group, h5py.Group):
                        continue
                    grown += [p + [k] for k in sorted(group) if re.fullmatch(part, k)]
                paths = grown
            return ["/" + "/".join(p) for p in paths]

        # Where a how attribute may stand for each dataset: its own how, then the top's.
        how_places = {d: [f"/{d}/how", "/how"] for d in datasets}

        def check_type(value, expected):
            if expected == "string":
                return isinstance(value, (bytes, str))
            if expected == "integer":
                return isinstance(value, (int, numpy.integer)) and not isinstance(value, bool)
            if expected == "real":
                return isinstance(value, (float, numpy.floating))
            return True

        for row in read_list(ODIM_LIST):
            if row["object"] not in ("any", object_kind):
                continue
            node, kind, expected, allowed = row["node"], row["kind"], row["type"], row["allowed"]
            if kind in ("group", "dataset"):
                wanted = h5py.Group if kind == "group" else h5py.Dataset
                if "[" in node:
                    parent, leaf = node.rsplit("/", 1)
                    for p in expand(parent):
                        children = list(f[p]) if isinstance(f[p], h5py.Group) else []
                        if not any(re.fullmatch(leaf, k) for k in children):
                            problems.append(f"{p}/{leaf}: missing {kind}")
                    for concrete in expand(node):
                        if not isinstance(f[concrete], wanted):
                            problems.append(f"{concrete}: not a {kind}")
                elif node not in f or not isinstance(f[node], wanted):
                    problems.append(f"{node}: missing {kind}")
                continue
            group_node, name = node.rsplit("/", 1)
            if group_node == ".*how":
                for dataset, groups in how_places.items():
                    holders = [g for g in groups if g in f and name in f[g].attrs]
                    if not holders:
                        problems.append(f"how/{name}: missing for {dataset} "
                                        f"(neither /{dataset}/how nor /how holds it)")
                        continue
                    value = f[holders[0]].attrs[name]
                    problems += check_value(f"{holders[0]}/{name}", value, expected, allowed,
                                            check_type)
                continue
            for group in expand(group_node) if group_node else ["/"]:
                if group not in f or name not in f[group].attrs:
                    problems.append(f"{group.rstrip('/')}/{name}: missing attribute")
                    continue
                problems += check_value(f"{group.rstrip('/')}/{name}", f[group].attrs[name],
                                        expected, allowed, check_type)
    return problems


def check_value(where, value, expected, allowed, check_type):
    import numpy

    if isinstance(value, numpy.ndarray):
        if value.shape != () and value.size != 1:
            return [f"{where}: a scalar expected, found an array of shape {value.shape}"]
        value = value.reshape(()).item() if value.dtype.kind != "S" else value.reshape(())[()]
    if not check_type(value, expected):
        return [f"{where}: {expected} expected, found {type(value).__name__} {value!r}"]
    if not allowed:
        return []
    if expected == "string":
        text = value.decode() if isinstance(value, bytes) else value
        if not re.fullmatch(allowed, text):
            return [f"{where}: {text!r} does not match {allowed!r}"]
    elif not in_range(float(value), allowed):
        return [f"{where}: {value} is outside {allowed}"]
    return []


# --- CfRadial -----------------------------------------------------------------------------

def cfradial_type_ok(variable, expected):
    import numpy

    kind = variable.dtype.kind if variable.dtype != str else "U"
    if expected == "char":
        return variable.dtype == numpy.dtype("S1")
    if expected == "int":
        return variable.dtype == numpy.dtype("int32")
    if expected == "byte_or_int":
        return kind == "i"
    if expected == "float":
        return kind == "f"
    return True


def dimensions_ok(actual, expected):
    wanted = [d for d in expected.split(",") if d]
    if len(actual) != len(wanted):
        return False
    for have, want in zip(actual, wanted):
        if want.endswith("*") and have.startswith(want[:-1]):
            continue
        if have != want:
            return False
    return True


def cfradial_problems(path):
    import netCDF4

    problems = []
    with netCDF4.Dataset(path, "r") as nc:
        nc.set_auto_mask(False)
        for row in read_list(CFRADIAL_LIST):
            kind, name, required = row["kind"], row["name"], row["presence"] == "required"
            if kind == "global_attribute":
                if name not in nc.ncattrs():
                    problems.append(f"global attribute {name}: missing")
                continue
            if kind == "dimension":
                if name not in nc.dimensions:
                    problems.append(f"dimension {name}: missing")
                continue
            if kind == "variable_attribute":
                variable_name, attribute = name.split(":")
                if variable_name not in nc.variables:
                    continue  # reported by the variable's own row
                variable = nc.variables[variable_name]
                if attribute not in variable.ncattrs():
                    if required:
                        problems.append(f"{name}: missing")
                    continue
                value = str(variable.getncattr(attribute))
                if row["value"] and not re.fullmatch(row["value"], value):
                    problems.append(f"{name}: {value!r} does not match {row['value']!r}")
                continue
            if name not in nc.variables:
                if required:
                    problems.append(f"variable {name}: missing")
                continue
            variable = nc.variables[name]
            if not cfradial_type_ok(variable, row["type"]):
                problems.append(f"variable {name}: {row['type']} expected, found {variable.dtype}")
            if not dimensions_ok(variable.dimensions, row["dimensions"]):
                problems.append(f"variable {name}: dimensions ({row['dimensions']}) expected, "
                                f"found {variable.dimensions}")
            attributes = variable.ncattrs()
            if row["units"]:
                units = variable.getncattr("units") if "units" in attributes else None
                if units not in row["units"].split("|"):
                    problems.append(f"variable {name}: units {row['units']!r} expected, "
                                    f"found {units!r}")
            if row["name_given"]:
                given = (variable.getncattr("standard_name")
                         if "standard_name" in attributes else None)
                if given != row["name_given"]:
                    problems.append(f"variable {name}: standard_name {row['name_given']!r} "
                                    f"expected, found {given!r}")
    return problems


def problems(path):
    """What the file lacks or holds wrongly against its standard's list."""
    if path.endswith(".h5"):
        return odim_problems(path)
    if path.endswith(".nc"):
        return cfradial_problems(path)
    return ["neither .h5 nor .nc: no standard to check against"]


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = 0
    for path in paths:
        for problem in problems(path):
            print(f"{path}: {problem}")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

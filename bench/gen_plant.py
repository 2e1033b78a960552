#!/usr/bin/python3
"""Makes a morva plant for the benchmarks: the demo plant as it is, or the demo grown to a given
number of silos and bins per material, with every file tevo --morva reads (structure, parameters,
schema, captions, placements).

Every grown silo, bin or flowmeter copies the demo node of its kind, with its own signal channels;
silos are spread evenly over their bins. The files are written as the plant keeps them: Hjson in
the layout of plantctl's writer, placemnt.ini in Windows-1250 with CR LF line ends.

    gen_plant.py PLANTCTL EXAMPLES_DIR OUT_DIR [--silos N --bins M]

Beside the plant, OUT_DIR/bench/parameters.ini is a kelda parameters file of the same size for the
INI benchmarks (the demo kelda plant's own for the demo).
"""
import argparse
import json
import pathlib
import re
import shutil
import subprocess
import tempfile

MATERIALS = ["Aggregate", "Cement", "Admixture", "Water"]
SIGNAL = re.compile(r"^(!?)VARUV_(DI|DO|AI|AO)_(\d+)$")


def read_hjson(plantctl, path):
    out = subprocess.run([plantctl, "hjson", str(path), "--json"], check=True, capture_output=True).stdout
    return json.loads(out)


def write_hjson(plantctl, path, doc, header):
    with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8", delete=False) as f:
        json.dump(doc, f, ensure_ascii=False)
        tmp = f.name
    try:
        text = subprocess.run([plantctl, "hjson", tmp], check=True, capture_output=True).stdout
    finally:
        pathlib.Path(tmp).unlink()
    path.write_bytes(header.encode() + text)


class Channels:
    """Fresh channel numbers per signal kind, so that no two grown nodes share a signal."""

    def __init__(self):
        self.next = {"DI": 500, "DO": 500, "AI": 50, "AO": 50}

    def renumber(self, node):
        out = {}
        for k, v in node.items():
            m = SIGNAL.match(v) if isinstance(v, str) and k.startswith("sig") else None
            if m:
                kind = m.group(2)
                n = self.next[kind]
                self.next[kind] += 1
                v = "%sVARUV_%s_%0*d" % (m.group(1), kind, 3 if kind in ("DI", "DO") else 2, n)
            out[k] = v
        return out


def grow(stru, params, silos, bins):
    """The demo's nodes with each material's silos and bins (water: flowmeters) grown."""
    channels = Channels()
    new_stru, new_params = {}, {}
    done = set()
    for key, node in stru.items():
        m = re.match(r"^(Aggregate|Cement|Admixture|Water)(Silo|Bin|Flowmeter)(\d+)$", key)
        if not m:
            new_stru[key] = node
            if key in params:
                new_params[key] = params[key]
            continue
        material, kind, _ = m.groups()
        if (material, kind) in done:
            continue
        done.add((material, kind))
        sink_kind = "Flowmeter" if material == "Water" else "Bin"
        count = silos if kind == "Silo" else bins
        for i in range(1, count + 1):
            grown = channels.renumber(node)
            if kind == "Silo" and isinstance(grown.get("sink"), str) and grown["sink"].startswith(material + sink_kind):
                grown["sink"] = "%s%s%d" % (material, sink_kind, (i - 1) * bins // silos + 1)
            name = "%s%s%d" % (material, kind, i)
            new_stru[name] = grown
            if key in params:
                new_params[name] = dict(params[key])
                # Values differ from node to node, as they do on a plant.
                for p, v in new_params[name].items():
                    if isinstance(v, float):
                        new_params[name][p] = round(v + (i % 7) * 0.1, 2)
    return new_stru, new_params


def placements(stru):
    lines = []
    names = ["Písek 0/4", "Drť 4/8", "Štěrk 8/16", "CEM I 42,5 R", "Plastifikátor", "Studniční voda"]
    n = 0
    for key in stru:
        if re.match(r"^(Aggregate|Cement|Admixture|Water)Silo\d+$", key):
            material = re.match(r"^[A-Z][a-z]+", key).group(0)
            lines += ["[%s]" % key, "Name=%s" % names[n % len(names)], "LongName=lom Hulín, šarže %d" % n,
                      "Type=%s" % material, "Silo_Minor=1", "Substitution=0", ""]
            n += 1
    return ("\r\n".join(lines) + "\r\n").encode("cp1250")


def parameters_ini(stru, params):
    """A kelda parameters.ini of the same plant, for the INI benchmarks: one section per node with
    its parameters in the INI spelling, and the legacy bin-and-silo section beside each silo."""
    lines = ["[General]", "Changes=41", ""]
    for key, values in params.items():
        body = ["%s=%s" % ("_".join(w.capitalize() for w in p.split("_")), "" if v is None else
                           " ".join(str(x) for x in v) if isinstance(v, list) else v) for p, v in values.items()]
        m = re.match(r"^([A-Z][a-z]+)Silo(\d+)$", key)
        sink = stru.get(key, {}).get("sink", "")
        b = re.match(r"^[A-Z][a-z]+Bin(\d+)$", sink or "")
        if m and b:
            lines += ["[%s_Bin%s_Silo%s]" % (m.group(1), b.group(1), m.group(2))] + body + [""]
        lines += ["[%s]" % key] + body + [""]
    return ("\r\n".join(lines) + "\r\n").encode("cp1250")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("plantctl")
    ap.add_argument("examples")
    ap.add_argument("out")
    ap.add_argument("--silos", type=int)
    ap.add_argument("--bins", type=int)
    a = ap.parse_args()
    examples, out = pathlib.Path(a.examples), pathlib.Path(a.out)
    demo = examples / "morva"
    if out.exists():
        shutil.rmtree(out)
    shutil.copytree(demo, out)
    (out / "bench").mkdir()
    if not a.silos:
        shutil.copy(examples / "kelda/set/parameters.ini", out / "bench/parameters.ini")
        return
    stru = read_hjson(a.plantctl, demo / "set/structure.hjson")
    params = read_hjson(a.plantctl, demo / "set/parameters.hjson")
    stru, params = grow(stru, params, a.silos, a.bins)
    header = "# Benchmark plant: %d silos and %d bins per material, grown from the demo plant.\n" % (a.silos, a.bins)
    write_hjson(a.plantctl, out / "set/structure.hjson", stru, header)
    write_hjson(a.plantctl, out / "set/parameters.hjson", params, header)
    (out / "comm/placemnt.ini").write_bytes(placements(stru))
    (out / "bench/parameters.ini").write_bytes(parameters_ini(stru, params))


if __name__ == "__main__":
    main()

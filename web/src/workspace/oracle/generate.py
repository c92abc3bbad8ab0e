#!/usr/bin/env python3
"""Writes fixtures.json: sequences of manual stock movements with the stock and unit cost expected
after each step, computed by an independent reference.

Costs are averaged with Python's fractions and rounded half up with decimal, so the reference shares
no arithmetic with the page code. Run: python3 generate.py > fixtures.json
"""
import json
import random
from decimal import ROUND_HALF_UP, Decimal, localcontext
from fractions import Fraction

SEED = 20250315
MAX_STOCK = 10**9
MAX_QUANTITY = 10**9
MAX_UNIT_COST = 10**9
MAX_CENTS = 10**12
SEQUENCES = 120
STEPS = 12
FLOAT_TRAPS = 8


def round_half_up(value: Fraction) -> int:
    with localcontext() as ctx:
        ctx.prec = 200
        return int((Decimal(value.numerator) / Decimal(value.denominator)).quantize(Decimal(1), rounding=ROUND_HALF_UP))


def pick(rng, small, large, extremes):
    roll = rng.random()
    if roll < 0.15:
        return rng.choice(extremes)
    if roll < 0.6:
        return rng.randint(*small)
    return rng.randint(*large)


def random_step(rng):
    kind = rng.choice(["in", "in", "out"])
    quantity = pick(rng, (1, 50), (1, MAX_QUANTITY), [1, 2, MAX_QUANTITY, MAX_QUANTITY - 1])
    step = {"kind": kind, "quantity": quantity}
    if kind == "in" and rng.random() < 0.75:
        step["unitCostCents"] = pick(rng, (0, 5000), (0, MAX_UNIT_COST), [0, 1, MAX_UNIT_COST])
    return step


def apply(stock, cost, step):
    delta = step["quantity"] if step["kind"] == "in" else -step["quantity"]
    after = stock + delta
    if after < 0:
        return stock, cost, {"error": "insufficient"}
    if after > MAX_STOCK:
        return stock, cost, {"error": "range"}
    if "unitCostCents" in step:
        held = max(0, stock)
        cost = round_half_up(Fraction(held * cost + delta * step["unitCostCents"], held + delta))
    return after, cost, {"before": stock, "after": after, "costCents": cost}


def sequence(rng):
    stock = pick(rng, (-20, 60), (-MAX_STOCK, MAX_STOCK), [0, -1, 1, MAX_STOCK, -MAX_STOCK])
    cost = pick(rng, (0, 5000), (0, MAX_CENTS), [0, 1, MAX_CENTS])
    steps = [random_step(rng) for _ in range(rng.randint(1, STEPS))]
    start = {"stock": stock, "costCents": cost}
    expected = []
    for step in steps:
        stock, cost, outcome = apply(stock, cost, step)
        expected.append(outcome)
    return {"start": start, "steps": steps, "expected": expected}


def half_way_cases():
    # Averages that land exactly on .5, and just either side of it.
    return [
        {"start": {"stock": 1, "costCents": 1}, "steps": [{"kind": "in", "quantity": 1, "unitCostCents": 2}]},
        {"start": {"stock": 1, "costCents": 0}, "steps": [{"kind": "in", "quantity": 1, "unitCostCents": 1}]},
        {"start": {"stock": 2, "costCents": 1}, "steps": [{"kind": "in", "quantity": 1, "unitCostCents": 2}]},
        {"start": {"stock": 1, "costCents": 1}, "steps": [{"kind": "in", "quantity": 2, "unitCostCents": 2}]},
        {"start": {"stock": -5, "costCents": 700}, "steps": [{"kind": "in", "quantity": 10, "unitCostCents": 1200}]},
        {"start": {"stock": MAX_STOCK - 1, "costCents": MAX_CENTS}, "steps": [{"kind": "in", "quantity": 1, "unitCostCents": 0}]},
    ]


def float_trap_cases(rng, count):
    # Inputs whose exact average rounds differently from the double computation: an implementation
    # that is not exact fails on them, while random sequences hit one only rarely.
    cases = []
    while len(cases) < count:
        held = rng.randint(1, MAX_STOCK - 1)
        delta = rng.randint(1, MAX_STOCK - held)
        cost = rng.randint(0, MAX_CENTS)
        unit_cost = rng.randint(0, MAX_UNIT_COST)
        exact = round_half_up(Fraction(held * cost + delta * unit_cost, held + delta))
        inexact = (float(held) * float(cost) + float(delta) * float(unit_cost)) / float(held + delta)
        if exact != int(Decimal(inexact).quantize(Decimal(1), rounding=ROUND_HALF_UP)):
            cases.append({
                "start": {"stock": held, "costCents": cost},
                "steps": [{"kind": "in", "quantity": delta, "unitCostCents": unit_cost}],
            })
    return cases


def main():
    rng = random.Random(SEED)
    cases = [sequence(rng) for _ in range(SEQUENCES)]
    for case in half_way_cases() + float_trap_cases(rng, FLOAT_TRAPS):
        stock, cost = case["start"]["stock"], case["start"]["costCents"]
        case["expected"] = []
        for step in case["steps"]:
            stock, cost, outcome = apply(stock, cost, step)
            case["expected"].append(outcome)
        cases.append(case)
    print(json.dumps({"seed": SEED, "sequences": cases}, indent=1))


if __name__ == "__main__":
    main()

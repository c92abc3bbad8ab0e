#!/usr/bin/env python3
"""Writes fixtures.json: tax and totals cases with amounts computed by an independent reference.

The reference uses Python's fractions for exact values and decimal's ROUND_HALF_UP for every
rounding, so it shares no arithmetic with the page code. Run: python3 generate.py > fixtures.json
"""
import json
import random
from decimal import ROUND_FLOOR, ROUND_HALF_UP, Decimal, localcontext
from fractions import Fraction

SEED = 20250301
RATE_DECIMALS = 8
MAX_CENTS = 10**12
MAX_SAFE = 2**53 - 1


def round_half_up(value: Fraction) -> int:
    with localcontext() as ctx:
        ctx.prec = 200
        return int((Decimal(value.numerator) / Decimal(value.denominator)).quantize(Decimal(1), rounding=ROUND_HALF_UP))


def floor(value: Fraction) -> int:
    with localcontext() as ctx:
        ctx.prec = 200
        return int((Decimal(value.numerator) / Decimal(value.denominator)).quantize(Decimal(1), rounding=ROUND_FLOOR))


def exact(number) -> Fraction:
    # The shortest decimal text of the number, read exactly.
    return Fraction(repr(number))


def largest_remainder(shares, target):
    amounts = [floor(s) for s in shares]
    rest = target - sum(amounts)
    assert rest >= 0
    order = sorted(range(len(shares)), key=lambda i: (-(shares[i] - floor(shares[i])), i))
    for step in range(rest):
        amounts[order[step % len(order)]] += 1
    return amounts


def random_rate(rng, extremes):
    if extremes and rng.random() < 0.3:
        return rng.choice([0.0, 1.0, 0.00000001, 0.99999999, 0.16, 0.08])
    return float(f"{rng.randrange(0, 10**RATE_DECIMALS) / 10**RATE_DECIMALS:.8f}")


def engine_rules(rng, categories, extremes):
    rules = []
    for category in categories:
        count = rng.randrange(0, 4)
        priorities = rng.sample(range(10), count)
        for k in range(count):
            rules.append({
                "appliesTo": [category],
                "priority": priorities[k],
                "rate": {
                    "pct": random_rate(rng, extremes),
                    "code": f"{category}-t{k}",
                    "name": f"Impuesto {k}",
                    "inclusive": rng.random() < 0.5,
                    "compound": k > 0 and rng.random() < 0.4,
                },
            })
    return rules


def engine_case(rng, line_count, max_price, extremes):
    categories = ["a", "b", "c"]
    rules = engine_rules(rng, categories, extremes)
    lines = []
    for i in range(line_count):
        qty = rng.choice([1, 2, 3, 0.5, 1.25, 2.333, 0.001, 9999, 12.5])
        price = rng.choice([0, 1, 99, max_price, rng.randrange(0, max_price + 1)])
        line = {"id": i, "price": price, "qty": qty, "taxCategory": rng.choice(categories)}
        if rng.random() < 0.3:
            line["discountCents"] = rng.randrange(0, price + 2)
        lines.append(line)
    mode = rng.choice(["taxInclusive", "taxExclusive"])
    exempt = rng.random() < 0.05
    return {"lines": lines, "rules": rules, "pricingMode": mode, "taxExempt": exempt,
            "expected": engine_per_line(lines, rules, mode, exempt)}


def engine_per_line(lines, rules, mode, exempt):
    out = []
    for line in lines:
        amount = round_half_up(line["price"] * exact(line["qty"]))
        if amount > MAX_SAFE:
            return {"error": "limit"}
        base = amount - min(line.get("discountCents", 0), amount)
        applied = [] if exempt else sorted(
            (r for r in rules if line["taxCategory"] in r["appliesTo"]), key=lambda r: r["priority"])
        coefficients, before = [], Fraction(0)
        for rule in applied:
            pct = exact(rule["rate"]["pct"])
            coefficient = pct * (1 + before) if rule["rate"]["compound"] else pct
            coefficients.append(coefficient)
            before += coefficient
        included = [mode == "taxInclusive" or r["rate"]["inclusive"] for r in applied]
        net = Fraction(base) / (1 + sum(c for c, inc in zip(coefficients, included) if inc))
        shares = [net * c for c in coefficients]
        included_idx = [i for i, inc in enumerate(included) if inc]
        target = max(0, base - round_half_up(net))
        taxes = [0] * len(applied)
        for i, amount_i in zip(included_idx, largest_remainder([shares[i] for i in included_idx], target)):
            taxes[i] = amount_i
        for i, inc in enumerate(included):
            if not inc:
                taxes[i] = round_half_up(shares[i])
        line_net = base - sum(taxes[i] for i in included_idx)
        out.append({"net": line_net, "tax": sum(taxes), "gross": line_net + sum(taxes), "taxAmounts": taxes})
    if any(l["gross"] > MAX_SAFE for l in out) or sum(l["gross"] for l in out) > MAX_SAFE:
        return {"error": "limit"}
    return {
        "lines": out,
        "subtotal": sum(l["net"] for l in out),
        "taxTotal": sum(l["tax"] for l in out),
        "total": sum(l["gross"] for l in out),
    }


def per_order_case(rng, line_count, max_price):
    """One included tax over every line plus excluded ones: the order's rounding needs no moves between taxes."""
    included = {"appliesTo": ["a", "b"], "priority": 0,
                "rate": {"pct": random_rate(rng, True), "code": "INC", "name": "Incluido", "inclusive": True}}
    excluded = [{"appliesTo": [category], "priority": 1,
                 "rate": {"pct": random_rate(rng, True), "code": f"EXC-{category}", "name": "Adicional"}}
                for category in ("a", "b") if rng.random() < 0.7]
    lines = [{"id": i, "price": rng.randrange(0, max_price + 1), "qty": rng.choice([1, 2, 0.5, 3.25]),
              "taxCategory": rng.choice(["a", "b", "none"])} for i in range(line_count)]
    return {"lines": lines, "rules": [included] + excluded, "pricingMode": "taxExclusive", "taxExempt": False,
            "roundingMode": "perOrder", "expected": engine_per_order(lines, included, excluded)}


def engine_per_order(lines, included, excluded):
    inc_pct = exact(included["rate"]["pct"])
    bases, nets, inc_exact, exc_exact = [], [], [], []
    for line in lines:
        amount = round_half_up(line["price"] * exact(line["qty"]))
        bases.append(amount)
        taxed = line["taxCategory"] in included["appliesTo"]
        net = Fraction(amount) / (1 + inc_pct) if taxed else Fraction(amount)
        nets.append(net)
        inc_exact.append(net * inc_pct if taxed else None)
        rule = next((r for r in excluded if line["taxCategory"] in r["appliesTo"]), None)
        exc_exact.append((rule["rate"]["code"], net * exact(rule["rate"]["pct"])) if rule else None)
    inc_amounts = [floor(x) if x is not None else None for x in inc_exact]
    need = sum(bases) - round_half_up(sum(nets)) - sum(a for a in inc_amounts if a is not None)
    order = sorted((i for i, x in enumerate(inc_exact) if x is not None and x > 0),
                   key=lambda i: (-(inc_exact[i] - floor(inc_exact[i])), i))
    for i in order:
        give = min(need, bases[i] - inc_amounts[i])
        inc_amounts[i] += give
        need -= give
    assert need == 0
    exc_amounts = [None] * len(lines)
    for code in {e[0] for e in exc_exact if e}:
        members = [i for i, e in enumerate(exc_exact) if e and e[0] == code]
        shares = [exc_exact[i][1] for i in members]
        for i, amount in zip(members, largest_remainder(shares, round_half_up(sum(shares)))):
            exc_amounts[i] = amount
    out = []
    for i in range(len(lines)):
        taxes = [a for a in (inc_amounts[i], exc_amounts[i]) if a is not None]
        net = bases[i] - (inc_amounts[i] or 0)
        out.append({"net": net, "tax": sum(taxes), "gross": net + sum(taxes), "taxAmounts": taxes})
    return {"lines": out, "subtotal": sum(l["net"] for l in out), "taxTotal": sum(l["tax"] for l in out),
            "total": sum(l["gross"] for l in out)}


def pro_rata(amounts, gross, applied):
    if gross == 0:
        return [0] * len(amounts)
    shares = [Fraction(applied * a, gross) for a in amounts]
    return largest_remainder(shares, applied)


def totals_case(rng, line_count, extremes):
    lines = []
    budget = MAX_CENTS
    for i in range(line_count):
        price = rng.choice([1, 100, 4900, 11600, 10**8, rng.randrange(0, 10**8 + 1)])
        quantity = rng.choice([1, 2, 3, 9999, rng.randrange(1, 10000)])
        quantity = max(1, min(quantity, budget // max(price, 1) // max(1, line_count - i)))
        budget -= price * quantity
        kind = rng.random()
        tax = {"kind": "exempt"} if kind < 0.15 else {
            "kind": "included",
            "basisPoints": rng.choice([0, 1, 800, 1600, 10000, rng.randrange(0, 10001)]),
        }
        lines.append({"priceCents": price, "quantity": quantity, "tax": tax})
    discount = rng.choice([
        {"kind": "none"},
        {"kind": "percent", "basisPoints": rng.randrange(0, 10001)},
        {"kind": "fixed", "amountCents": rng.randrange(0, 10**6)},
        {"kind": "fixed", "amountCents": MAX_CENTS},
    ])
    return {"lines": lines, "discount": discount, "expected": {"1": totals(lines, discount, 1), "2": totals(lines, discount, 2)}}


def totals(lines, discount, version):
    amounts = [l["priceCents"] * l["quantity"] for l in lines]
    gross = sum(amounts)
    if discount["kind"] == "fixed":
        requested = discount["amountCents"]
    elif discount["kind"] == "percent":
        requested = round_half_up(Fraction(gross * discount["basisPoints"], 10000))
    else:
        requested = 0
    applied = min(gross, requested)
    shares = pro_rata(amounts, gross, applied)
    out = []
    for line, amount, share in zip(lines, amounts, shares):
        total = amount - share
        tax = 0
        if line["tax"]["kind"] == "included":
            bp = line["tax"]["basisPoints"]
            if version == 1:
                tax = round_half_up(Fraction(total * bp, 10000 + bp))
            else:
                tax = total - round_half_up(Fraction(total * 10000, 10000 + bp))
        out.append({"discount": share, "subtotal": total - tax, "tax": tax, "total": total})
    return {
        "gross": gross,
        "discount": applied,
        "subtotal": sum(l["subtotal"] for l in out),
        "tax": sum(l["tax"] for l in out),
        "total": gross - applied,
        "lines": out,
    }


def main():
    rng = random.Random(SEED)
    engine = [engine_case(rng, rng.randrange(1, 6), rng.choice([100, 10**6]), False) for _ in range(120)]
    engine += [engine_case(rng, 200, 10**10, True) for _ in range(2)]
    engine += [engine_case(rng, 3, 10**12, True) for _ in range(40)]
    engine += [per_order_case(rng, rng.randrange(1, 8), rng.choice([10, 1000, 10**6])) for _ in range(60)]
    engine += [per_order_case(rng, 200, 10**10) for _ in range(1)]
    order_totals = [totals_case(rng, rng.randrange(0, 6), False) for _ in range(120)]
    order_totals += [totals_case(rng, 200, True) for _ in range(2)]
    json.dump({"seed": SEED, "engine": engine, "totals": order_totals}, __import__("sys").stdout, separators=(",", ":"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes cash_fixtures.json: shifts with sales, payment records and drawer movements, and the cash
summary each shift must report, computed by an independent reference in Python integers.

Run: python3 generate_cash.py > cash_fixtures.json
"""
import json
import random

SEED = 20250301
CASES = 80
MAX_AMOUNT = 10**10
RECEIVED = ("cash", "card", "transfer")


def amount(rng):
    roll = rng.random()
    if roll < 0.1:
        return rng.choice([1, 50, MAX_AMOUNT, MAX_AMOUNT - 1])
    if roll < 0.7:
        return rng.randint(1, 50000)
    return rng.randint(1, MAX_AMOUNT)


def random_sale(rng):
    total = amount(rng)
    sale = {
        "shift": rng.choice(["this", "this", "this", "other"]),
        "status": "paid",
        "totalCents": total,
        "taxCents": rng.randint(0, total),
        "discountCents": rng.randint(0, 5000),
        "method": rng.choice(["cash", "card", "transfer", "mixed", "credit"]),
        "parts": [],
        "payments": [],
    }
    if sale["method"] == "mixed":
        cash = rng.randint(0, total)
        rest = total - cash
        second = rng.choice(["card", "credit"])
        sale["parts"] = [{"method": "cash", "amountCents": cash}, {"method": second, "amountCents": rest}]
        sale["payments"] = [{"method": "cash", "amountCents": cash, "shift": sale["shift"]}]
        if second == "card":
            sale["payments"].append({"method": "card", "amountCents": rest, "shift": sale["shift"]})
        else:
            sale["status"] = "credit"
    elif sale["method"] == "credit":
        sale["status"] = "credit"
        down = rng.choice([0, rng.randint(0, total)])
        if down:
            sale["parts"] = [{"method": "cash", "amountCents": down}]
            sale["payments"] = [{"method": "cash", "amountCents": down, "shift": sale["shift"]}]
    elif rng.random() < 0.5:
        # Stored before payment records: the history derives one from the sale itself.
        sale["payments"] = []
    else:
        sale["payments"] = [{"method": sale["method"], "amountCents": total, "shift": sale["shift"]}]
    owed = total - sum(record["amountCents"] for record in sale["payments"])
    if sale["status"] == "credit" and owed > 0 and rng.random() < 0.5:
        # A balance payment, received in this shift or another.
        paid = rng.randint(1, owed)
        sale["payments"].append({"method": rng.choice(RECEIVED), "amountCents": paid, "shift": rng.choice(["this", "other"])})
    if rng.random() < 0.2:
        sale["status"] = "cancelled"
    return sale


def history(sale):
    if sale["payments"] or sale["totalCents"] == 0:
        return sale["payments"]
    if sale["method"] not in RECEIVED:
        return []
    return [{"method": sale["method"], "amountCents": sale["totalCents"], "shift": sale["shift"]}]


def credit_portion(sale):
    if sale["method"] == "credit":
        return max(0, sale["totalCents"] - sum(part["amountCents"] for part in sale["parts"]))
    if sale["method"] == "mixed":
        return sum(part["amountCents"] for part in sale["parts"] if part["method"] == "credit")
    return 0


def balance_due(sale):
    if sale["status"] == "cancelled":
        return 0
    return max(0, sale["totalCents"] - sum(record["amountCents"] for record in history(sale)))


def summary(case):
    payments = [record for sale in case["sales"] for record in history(sale) if record["shift"] == "this"]
    own = [sale for sale in case["sales"] if sale["shift"] == "this" and sale["status"] != "cancelled"]

    def paid(method):
        return sum(record["amountCents"] for record in payments if record["method"] == method)

    moved = sum(m["amountCents"] if m["kind"] == "in" else -m["amountCents"] for m in case["movements"])
    return {
        "expectedCents": case["openingCents"] + paid("cash") + moved,
        "salesCents": sum(sale["totalCents"] for sale in own),
        "refundsCents": 0,
        "taxCents": sum(sale["taxCents"] for sale in own),
        "discountCents": sum(sale["discountCents"] for sale in own),
        "cashCents": paid("cash"),
        "debitCardCents": paid("card"),
        "creditCardCents": 0,
        "transferCents": paid("transfer"),
        "storeCreditCents": sum(credit_portion(sale) for sale in own),
        "onAccountCents": sum(balance_due(sale) for sale in own),
        "ordersCount": len(own),
        "mixedOrdersCount": sum(1 for sale in own if sale["method"] == "mixed"),
    }


def random_case(rng):
    case = {
        "openingCents": rng.choice([0, 50000, amount(rng)]),
        "sales": [random_sale(rng) for _ in range(rng.randint(0, 12))],
        "movements": [{"kind": rng.choice(["in", "out"]), "amountCents": amount(rng)} for _ in range(rng.randint(0, 6))],
    }
    case["expected"] = summary(case)
    return case


def main():
    rng = random.Random(SEED)
    print(json.dumps({"seed": SEED, "cases": [random_case(rng) for _ in range(CASES)]}, indent=1))


if __name__ == "__main__":
    main()

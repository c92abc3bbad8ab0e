#!/usr/bin/env python3
"""Writes fixtures.json: sales charged to a customer's credit (credit, mixed, cash on delivery, paid
outright), followed by balance payments and sometimes a cancellation, with the sale status, balance,
change and the customer's credit balance expected after each step.

An independent reference: plain Python integers and the rules as stated, no code shared with the page.
Run: python3 generate.py > fixtures.json
"""
import json
import random

SEED = 20261213
MAX_CENTS = 10**12
MAX_PRICE = 10**8
SCENARIOS = 160


def pick(rng, small, large, extremes):
    roll = rng.random()
    if roll < 0.15:
        return rng.choice(extremes)
    if roll < 0.6:
        return rng.randint(*small)
    return rng.randint(*large)


def split(rng, total, pieces):
    """Positive amounts summing to total (total >= pieces)."""
    cuts = sorted(rng.sample(range(1, total), pieces - 1)) if pieces > 1 else []
    bounds = [0] + cuts + [total]
    return [bounds[i + 1] - bounds[i] for i in range(pieces)]


def random_payment(rng, total):
    kind = rng.choice(["cash", "card", "mixed", "mixed", "credit", "credit", "credit", "cod", "cod"])
    if kind == "cash":
        return {"method": "cash", "receivedCents": total + pick(rng, (0, 500), (0, 10**6), [0, 1])}
    if kind == "card":
        return {"method": "card", "operatorConfirmed": True}
    if kind == "mixed":
        pieces = rng.randint(2, 4) if total >= 4 else 2
        amounts = split(rng, max(total, pieces), pieces)
        if rng.random() < 0.1:
            amounts[0] += rng.choice([1, -1]) if amounts[0] > 1 else 1  # does not add up
        methods = ["credit"] + [rng.choice(["cash", "card", "transfer"]) for _ in range(pieces - 1)]
        rng.shuffle(methods)
        parts = []
        for method, amount in zip(methods, amounts):
            part = {"method": method, "amountCents": amount}
            if method == "cash":
                part["receivedCents"] = amount + pick(rng, (0, 300), (0, 10**5), [0])
            if method == "transfer":
                part["reference"] = "SPEI-%d" % rng.randint(100, 999)
            parts.append(part)
        return {"method": "mixed", "parts": parts, "simulationAcknowledged": True}
    down = []
    if rng.random() < 0.6:
        limit = total + (1 if rng.random() < 0.1 else 0)
        amount = rng.randint(1, max(1, limit))
        down = [{"method": rng.choice(["cash", "card"]), "amountCents": amount}]
    payment = {"method": kind, "simulationAcknowledged": True}
    if down:
        payment["parts"] = down
    return payment


def charge(payment, total, customer):
    """The sale's allocation, or the error it fails with."""
    method = payment["method"]
    credit, change, paid = 0, 0, 0
    if method == "cash":
        if payment["receivedCents"] < total:
            return {"error": "cashBelowTotal"}
        paid, change = total, payment["receivedCents"] - total
    elif method == "card":
        paid = total
    elif method == "mixed":
        credit = sum(p["amountCents"] for p in payment["parts"] if p["method"] == "credit")
        paid = sum(p["amountCents"] for p in payment["parts"] if p["method"] != "credit")
        if credit + paid != total:
            return {"error": "mixedSum"}
        change = sum(p["receivedCents"] - p["amountCents"] for p in payment["parts"] if p["method"] == "cash")
    else:
        paid = sum(p["amountCents"] for p in payment.get("parts", []))
        if paid > total:
            return {"error": "downPaymentAboveTotal"}
        if method == "credit":
            credit = total - paid
    if credit > 0:
        if not customer["creditEnabled"] and customer["creditLimitCents"] == 0:
            return {"error": "creditNotEnabled"}
        if customer["creditBalanceCents"] + credit > MAX_CENTS:
            return {"error": "cents"}
        if customer["creditBalanceCents"] + credit > customer["creditLimitCents"]:
            return {"error": "creditLimit"}
    return {"paid": paid, "credit": credit, "change": change}


def status(pending, credit, cod):
    if pending == 0:
        return "paid"
    if credit > 0:
        return "credit"
    return "cod" if cod else "pending"


def scenario(rng):
    price = pick(rng, (1, 50_000), (1, MAX_PRICE), [1, 2, MAX_PRICE])
    quantity = pick(rng, (1, 5), (1, 9999), [1, 9999])
    total = price * quantity
    limit = pick(rng, (0, 10**6), (0, MAX_CENTS), [0, total, MAX_CENTS])
    balance = rng.randint(0, limit) if rng.random() < 0.7 else 0
    customer = {"creditEnabled": rng.random() < 0.9, "creditLimitCents": limit, "creditBalanceCents": balance}
    payment = random_payment(rng, total)
    result = charge(payment, total, customer)
    case = {"priceCents": price, "quantity": quantity, "customer": customer, "payment": payment}
    if "error" in result:
        case["sale"] = result
        return case

    credit_portion, cod = result["credit"], payment["method"] == "cod"
    due = total - result["paid"]
    customer_balance = balance + result["credit"]
    case["sale"] = {
        "totalCents": total,
        "status": status(due, result["credit"], cod),
        "changeCents": result["change"],
        "balanceCents": due,
        "customerCreditCents": customer_balance,
    }

    steps = []
    paid = result["paid"]
    for _ in range(rng.randint(0, 4)):
        if due > 0 and rng.random() < 0.8:
            amount = rng.choice([due, rng.randint(1, due), 1])
        else:
            amount = due + rng.randint(1, 1000)
        if amount > due:
            steps.append({"amountCents": amount, "expected": {"error": "aboveBalance"}})
            continue
        before = min(credit_portion, due)
        due -= amount
        paid += amount
        after = min(credit_portion, due)
        customer_balance -= before - after
        steps.append({
            "amountCents": amount,
            "expected": {
                "status": status(due, min(credit_portion, due), cod),
                "paidCents": paid,
                "balanceCents": due,
                "customerCreditCents": customer_balance,
            },
        })
    case["balancePayments"] = steps
    if rng.random() < 0.4:
        case["cancel"] = {"customerCreditCents": customer_balance - min(credit_portion, due)}
    return case


def main():
    rng = random.Random(SEED)
    cases = [scenario(rng) for _ in range(SCENARIOS)]
    print(json.dumps({"seed": SEED, "cases": cases}, indent=1))


if __name__ == "__main__":
    main()

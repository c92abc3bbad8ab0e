const IPV4_PART = /^(0|[1-9][0-9]{0,2})$/;
const IPV6_GROUP = /^[0-9a-fA-F]{1,4}$/;
const IPV4_PARTS = 4;
const MAX_IPV4_PART = 255;
const IPV6_GROUPS = 8;
const IPV4_TAIL_GROUPS = 2;

/** Dotted decimal, four parts 0..255, no leading zeros. */
export function isIpv4Text(text: string): boolean {
  const parts = text.split('.');
  return parts.length === IPV4_PARTS && parts.every((part) => IPV4_PART.test(part) && Number(part) <= MAX_IPV4_PART);
}

function countGroups(groups: string[], allowIpv4Tail: boolean): number | null {
  let count = 0;
  for (const [index, group] of groups.entries()) {
    if (allowIpv4Tail && index === groups.length - 1 && group.includes('.')) {
      if (!isIpv4Text(group)) return null;
      count += IPV4_TAIL_GROUPS;
    } else if (IPV6_GROUP.test(group)) {
      count += 1;
    } else {
      return null;
    }
  }
  return count;
}

/** The text forms of an IPv6 address: full, "::"-compressed, with an IPv4 tail; no brackets, no zone. */
export function isIpv6Text(text: string): boolean {
  const halves = text.split('::');
  if (halves.length > 2) return false;
  if (halves.length === 1) return countGroups(text.split(':'), true) === IPV6_GROUPS;
  const [head, tail] = halves as [string, string];
  const headCount = head === '' ? 0 : countGroups(head.split(':'), false);
  const tailCount = tail === '' ? 0 : countGroups(tail.split(':'), true);
  return headCount !== null && tailCount !== null && headCount + tailCount < IPV6_GROUPS;
}

export function isIpAddressText(text: string): boolean {
  return isIpv4Text(text) || isIpv6Text(text);
}

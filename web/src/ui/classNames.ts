import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins conditional class values; of two conflicting utility classes the later wins. */
export function mergeClassNames(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}

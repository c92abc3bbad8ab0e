import { Slot } from '@radix-ui/react-slot';
import { cva, type VariantProps } from 'class-variance-authority';
import type { ButtonHTMLAttributes } from 'react';
import { mergeClassNames } from './classNames';

export const buttonVariants = cva('button', {
  variants: {
    variant: {
      default: 'button-primary',
      outline: 'button-outline',
      ghost: 'button-ghost',
      destructive: 'button-danger',
    },
    size: { default: '', icon: 'button-icon', sm: 'button-small' },
  },
  defaultVariants: { variant: 'default', size: 'default' },
});

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement>, VariantProps<typeof buttonVariants> {
  /** Lends the button's classes and properties to its single child element instead. */
  asChild?: boolean;
}

export function Button({ className, variant, size, asChild = false, ...props }: ButtonProps) {
  const Element = asChild ? Slot : 'button';
  const classes = buttonVariants({ variant, size });
  // The variants' own classes never conflict; merging builds its map of every utility class the first
  // time, so it runs only when a caller adds classes of its own.
  return <Element className={className ? mergeClassNames(classes, className) : classes} {...props} />;
}

// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { MAINTENANCE_HELD_TEXT, operationGuard } from './operationGuard';
import { StartScreen } from './StartScreen';

afterEach(cleanup);

it('announces the start state and follows the maintenance lock', () => {
  render(<StartScreen />);
  expect(screen.getByRole('heading').textContent).toBe('Quolvane Orvix');
  expect(screen.getByRole('status').textContent).toBe('La terminal está lista.');
  let release = () => {};
  act(() => {
    release = operationGuard.acquireMaintenance();
  });
  expect(screen.getByRole('status').textContent).toBe(MAINTENANCE_HELD_TEXT);
  act(release);
  expect(screen.getByRole('status').textContent).toBe('La terminal está lista.');
});

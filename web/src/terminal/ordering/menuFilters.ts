import { useCallback, useMemo, useState } from 'react';
import { PRODUCTS_PER_STEP } from './orderingCatalog';

/**
 * What a customer narrowed the menu to: a category, a search and how many cards show, each change
 * showing the first step of cards again. `clear` gives the next customer the menu as it first was.
 */
export function useMenuFilters() {
  const [category, setCategory] = useState('');
  const [search, setSearch] = useState('');
  const [searchOpen, setSearchOpen] = useState(false);
  const [visibleCount, setVisibleCount] = useState(PRODUCTS_PER_STEP);
  const clear = useCallback(() => {
    setSearch('');
    setSearchOpen(false);
    setCategory('');
    setVisibleCount(PRODUCTS_PER_STEP);
  }, []);
  const actions = useMemo(
    () => ({
      onCategory(chosen: string) {
        setCategory(chosen);
        setVisibleCount(PRODUCTS_PER_STEP);
      },
      onSearch(text: string) {
        setSearch(text);
        setVisibleCount(PRODUCTS_PER_STEP);
      },
      onSearchOpen(open: boolean) {
        setSearchOpen(open);
        setSearch('');
        setVisibleCount(PRODUCTS_PER_STEP);
      },
      onMore() {
        setVisibleCount((count) => count + PRODUCTS_PER_STEP);
      },
      onClearFilters() {
        setSearch('');
        setCategory('');
        setVisibleCount(PRODUCTS_PER_STEP);
      },
    }),
    [],
  );
  return { clear, filters: { category, search, searchOpen, visibleCount, ...actions } };
}

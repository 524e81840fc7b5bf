import { storageKeys } from '../../services/storageKeys';

export const HELD_KEY_FOR_TESTS = storageKeys.member.held;
